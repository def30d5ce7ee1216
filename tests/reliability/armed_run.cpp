/*
 * Runs a write operation on a fresh tree with a chosen write step failing, and repeats that for
 * each step and error, handing every run that failed as planned to the caller's check.
 */
#include "armed_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "clients/client_record.h"
#include "support/temp_drives.h"

namespace talvo::testing {

namespace faults = platform::faults;

ArmedRun run_armed(const WriteOperation& op, std::uint64_t fail_at, int error, const AfterRun& afterwards) {
  TempDrives drives;
  samples::InstallTree tree;
  clients::SetEdict(tree.edict());
  // Prepared before the first snapshot, so that its files belong to the old state.
  op.prepare(tree);
  ArmedRun r;
  r.before = snapshot(drives.root());
  {
    // Armed around the operation alone, so preparation and snapshots take no step numbers; the
    // results are read before the scope ends.
    faults::Scope armed = fail_at ? faults::Scope(fail_at, error) : faults::Scope();
    r.reported = op.run(tree);
    r.steps = faults::steps();
    r.fired = faults::fired();
    r.failed = faults::failed_step();
  }
  r.after = snapshot(drives.root());
  if (afterwards) afterwards(tree, drives.root());
  return r;
}

void fail_each_step(const std::string& name, std::uint64_t steps, const ArmedRunner& run,
                    const std::function<void(const ArmedRun&, const std::string& where)>& check) {
  for (int error : {ENOSPC, EIO}) {
    // Steps count from 1, as 0 means no failure; 6 steps with two errors make 12 runs.
    for (std::uint64_t k = 1; k <= steps; ++k) {
      const ArmedRun r = run(k, error);
      ++fault_tally().steps_failed;
      const std::string where = name + ", step " + std::to_string(k) + " of " + std::to_string(steps) + " (" +
                                faults::step_name(r.failed) + ") failing with " + std::strerror(error);
      EXPECT_TRUE(r.fired) << where << ": the step was never reached";
      if (r.fired) check(r, where);
    }
  }
}

}  // namespace talvo::testing
