/*
 * Counts write-side steps and decides which of them fails or ends the process. The arming
 * functions set up shared atomics through arm(), and detail::step() consults them on each call. A
 * step can be chosen by its number or by its kind.
 */
#include "platform/faults.h"

#include <atomic>
#include <cstdlib>

namespace talvo::platform::faults {

namespace {
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_steps{0};
std::atomic<std::uint64_t> g_fail_at{0};  // 0: no step fails
std::atomic<int> g_error{0};
std::atomic<bool> g_fired{false};
std::atomic<Step> g_failed{Step::create};
std::atomic<bool> g_kill{false};
std::atomic<Step> g_fail_kind{Step::create};
std::atomic<std::uint64_t> g_fail_kind_left{0};  // steps of g_fail_kind still to fail
}  // namespace

namespace {
void arm(std::uint64_t k, int error, bool kill) {
  // Counting is off while the other fields change and goes on again last.
  g_armed.store(false);
  g_steps.store(0);
  g_fail_kind_left.store(0);
  g_fail_at.store(k);
  g_error.store(error);
  g_fired.store(false);
  g_kill.store(kill);
  g_armed.store(true);
}
}  // namespace

void count_steps() { arm(0, 0, false); }
void fail_step(std::uint64_t k, int error) { arm(k, error, false); }
void kill_at_step(std::uint64_t k) { arm(k, 0, true); }
void fail_steps_of(Step kind, std::uint64_t count, int error) {
  arm(0, error, false);
  g_fail_kind.store(kind);
  // Stored after arm(), which zeroes it, and after the kind it applies to.
  g_fail_kind_left.store(count);
}

// The step count and the fired state are kept, so they can still be read after disarming.
void disarm() {
  g_armed.store(false);
  g_fail_at.store(0);
  g_fail_kind_left.store(0);
}

std::uint64_t steps() { return g_steps.load(); }
bool fired() { return g_fired.load(); }
Step failed_step() { return g_failed.load(); }

const char* step_name(Step s) {
  switch (s) {
    case Step::create:
      return "create";
    case Step::write:
      return "write";
    case Step::sync:
      return "sync";
    case Step::close:
      return "close";
    case Step::rename:
      return "rename";
    case Step::link:
      return "link";
    case Step::remove:
      return "remove";
    case Step::folder:
      return "folder";
    case Step::time:
      return "time";
  }
  return "?";
}

namespace detail {
int step(Step kind) {
  if (!g_armed.load(std::memory_order_relaxed)) return 0;
  const std::uint64_t n = g_steps.fetch_add(1) + 1;
  if (kind == g_fail_kind.load()) {
    std::uint64_t left = g_fail_kind_left.load();
    // Threads compete for the remaining failures; a failed exchange reloads left. With a count of
    // 2 and three threads, exactly two get the error.
    while (left > 0 && !g_fail_kind_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left > 0) {
      g_failed.store(kind);
      g_fired.store(true);
      return g_error.load();
    }
  }
  // Numbers start at 1, so a g_fail_at of 0 matches no step.
  if (n != g_fail_at.load()) return 0;
  if (g_kill.load()) std::_Exit(kKilledStatus);
  g_failed.store(kind);
  g_fired.store(true);
  return g_error.load();
}
}  // namespace detail

}  // namespace talvo::platform::faults
