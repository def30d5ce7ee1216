/*
 * Reads the pipe to its end before pclose, so the command cannot block on a full pipe. A failed
 * popen leaves status at -1.
 */
#include <sys/wait.h>

#include <cstdio>

#include "support/shell_command.h"

namespace talvo::testing {

CommandResult run_shell(const std::string& command_line) {
  CommandResult r;
  std::FILE* p = popen(command_line.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int rc = pclose(p);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

}  // namespace talvo::testing
