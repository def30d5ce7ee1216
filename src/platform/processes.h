#pragma once
// Other processes, as far as a lock or a work folder needs them: whether one
// still runs, and the name of this machine.
#include <string>

namespace talvo::platform {

// False only when no process of that id runs on this machine; a process
// that runs but may not be signalled or opened counts as running.
bool process_alive(unsigned long id);

// This machine's name (UTF-8); "unknown" when the system gives none.
std::string host_name();

}  // namespace talvo::platform
