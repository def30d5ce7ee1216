/*
 * Tells whether a process id is in use on this machine, and the machine's name, with "unknown"
 * when it cannot be had.
 */
#include "platform/processes.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/host_names.h"
#else
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace talvo::platform {

bool process_alive(unsigned long id) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // An invalid parameter means no process has this id; another error, such as denied access,
  // counts as alive.
  if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  // kill() takes 0 and negative ids as process groups, so such values are turned away first.
  if (id == 0 || id > 0x7fffffffUL) return false;
  // Signal 0 delivers nothing and only checks.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
#endif
}

std::string host_name() {
#ifdef _WIN32
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size) || size == 0) return "unknown";
  return bytes_from_path(std::filesystem::path(std::wstring(name, size)));
#else
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "unknown";
  return name;
#endif
}

}  // namespace talvo::platform
