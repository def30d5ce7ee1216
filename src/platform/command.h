#pragma once
// Runs a command line through the system's shell and collects what it prints.
#include <string>

namespace talvo::platform {

struct CommandResult {
  int status = -1;  // the exit code; -1 when it could not run or did not exit
  std::string output;
};

// The command's standard output (and standard error, when the command line
// sends it there); its exit code.
CommandResult run_command(const std::string& command_line);

}  // namespace talvo::platform
