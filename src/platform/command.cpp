/*
 * Runs a command through a pipe and reads its output until end of file before closing the pipe,
 * which waits for the command and yields its status.
 */
#include "platform/command.h"

#include <cstdio>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace talvo::platform {

CommandResult run_command(const std::string& command_line) {
  CommandResult r;
#ifdef _WIN32
  std::FILE* p = _popen(command_line.c_str(), "rb");
#else
  std::FILE* p = popen(command_line.c_str(), "r");
#endif
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
#ifdef _WIN32
  r.status = _pclose(p);
#else
  const int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
#endif
  return r;
}

}  // namespace talvo::platform
