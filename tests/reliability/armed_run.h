#pragma once
// One run of a writing operation on a fresh install tree with the fault
// injector armed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "data_state.h"
#include "platform/faults.h"
#include "registry_ops.h"

namespace talvo::testing {

struct ArmedRun {
  Snapshot before, after;           // the drive tree before and after the run
  std::optional<bool> reported;     // the success the operation reported
  std::uint64_t steps = 0;          // write steps counted
  bool fired = false;               // the chosen step was reached
  platform::faults::Step failed{};  // its kind
};

// Runs `op` with write step `fail_at` failing with `error` (0: no step fails,
// the steps are only counted). `afterwards` runs while the tree, whose host
// folder it is given, still exists.
using AfterRun = std::function<void(const samples::InstallTree&, const std::filesystem::path&)>;
ArmedRun run_armed(const WriteOperation& op, std::uint64_t fail_at, int error,
                   const AfterRun& afterwards = {});

// Runs an operation whose complete run took `steps` write steps once for
// every step k, with step k failing as a full disk and as a failing device;
// `check` is given each run (whose step must have failed) and a text that
// names it for failure messages.
using ArmedRunner = std::function<ArmedRun(std::uint64_t fail_at, int error)>;
void fail_each_step(const std::string& name, std::uint64_t steps, const ArmedRunner& run,
                    const std::function<void(const ArmedRun&, const std::string& where)>& check);

}  // namespace talvo::testing
