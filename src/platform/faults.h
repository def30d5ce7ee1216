#pragma once
// Fault injection for the write side of the file layer. Every step that
// changes the disk through this layer (creating or opening a file for
// writing, each write, each sync, each close, renames, links, removals, new
// folders and modification times set) is one numbered step while counting is on; a test can make one
// chosen step fail with a chosen error (ENOSPC for a full disk, EIO for a
// failing device) and see that the operation reports it and loses nothing.
// Unarmed, a step costs one relaxed atomic load.
#include <cstdint>

namespace talvo::platform::faults {

enum class Step { create, write, sync, close, rename, link, remove, folder, time };
const char* step_name(Step s);

// Starts counting write steps from zero; no step fails.
void count_steps();
// Starts counting from zero and makes step `k` (1-based) fail with `error`
// (an errno value). Only that one step fails; later steps run normally.
void fail_step(std::uint64_t k, int error);
// Starts counting from zero and makes the first `count` steps of kind `kind`
// fail with `error`, whichever their numbers: for an operation whose steps
// run on several threads in no fixed order.
void fail_steps_of(Step kind, std::uint64_t count, int error);
// Starts counting from zero and ends the process at step `k`, before the
// step acts, as a kill would: no destructor runs, nothing is flushed, and
// the exit status is kKilledStatus. For the tests that kill a writer at
// every step and look at what it left.
inline constexpr int kKilledStatus = 137;
void kill_at_step(std::uint64_t k);
// Stops counting and failing.
void disarm();
// Steps counted since count_steps or fail_step.
std::uint64_t steps();
// True once the armed step has been reached (and made to fail).
bool fired();
// The kind of the step that was made to fail (meaningful when fired()).
Step failed_step();

// Arms counting while alive; disarms on destruction.
class Scope {
 public:
  Scope() { count_steps(); }
  Scope(std::uint64_t k, int error) { fail_step(k, error); }
  ~Scope() { disarm(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

namespace detail {
// Called by every write-side primitive before it acts: 0 to go on, else the
// errno value the step must fail with.
int step(Step kind);
}  // namespace detail

}  // namespace talvo::platform::faults
