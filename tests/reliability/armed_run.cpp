#include "armed_run.h"

#include "clients/client_record.h"
#include "support/temp_drives.h"

namespace talvo::testing {

namespace faults = platform::faults;

ArmedRun run_armed(const WriteOperation& op, std::uint64_t fail_at, int error, const AfterRun& afterwards) {
  TempDrives drives;
  samples::InstallTree tree;
  clients::SetEdict(tree.edict());
  op.prepare(tree);
  ArmedRun r;
  r.before = snapshot(drives.root());
  {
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

}  // namespace talvo::testing
