#pragma once
// What the files of a drive tree hold, and the checks that a write which
// failed or was cut off left nothing torn, lost or misleading behind.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvo::testing {

// Relative path (with "/") -> bytes of every plain file below `root`.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& root);

// A name the writers use for their work files (never read as data).
bool is_work_name(const std::string& relative);

struct StateCheck {
  std::vector<std::string> violations;  // empty when every rule holds
  std::vector<std::string> leftovers;   // work files found
  bool is_new = false;                  // every data file holds its new content
  bool is_old = false;                  // every data file holds its old content
};

// Compares `now` with the states before (`old_state`) and after a complete
// run (`new_state`):
// - a client record (".../CLIENT.") that existed is old or new, never missing;
//   a new one is absent or new; "new" ignores the GUID's value (a fresh one
//   each run), not its presence;
// - Clients.index is absent, old, or decodes to the index of the records
//   that `now` holds;
// - every other data file is old or new, never missing when it existed
//   a new archive ("..sece.zip") is absent or complete, with the entries of
//   the reference run's archive (its bytes differ with the files' times);
// - a file that is in neither state must carry a work name.
StateCheck check_state(const Snapshot& old_state, const Snapshot& new_state, const Snapshot& now);

// Counts of a fault-injection run, printed when the test binary ends.
struct FaultTally {
  int operations = 0;
  int steps_failed = 0;
  int leftovers = 0;
};
FaultTally& fault_tally();

}  // namespace talvo::testing
