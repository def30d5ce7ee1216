#pragma once
// One run of a writing operation on a fresh install tree with the fault
// injector armed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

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

}  // namespace talvo::testing
