#pragma once
// Command lines run through the system's shell, as a user types them: stock
// tools, and the suite's programs beside this test program.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::testing {

struct CommandResult {
  int status = -1;  // the exit code; -1 when it could not run or did not exit
  std::string out;  // standard output (with standard error, when joined)
  std::string err;  // standard error, when kept apart
};

enum class ErrorOutput { joined, apart };

// Runs `command_line` and collects what it prints, bytes as they came.
CommandResult run_command(const std::string& command_line, ErrorOutput errors = ErrorOutput::joined);

// The host's part: the command line's standard output and exit code.
CommandResult run_shell(const std::string& command_line);

// Variables set for one run of a program: name and value.
using Variables = std::vector<std::pair<std::string, std::string>>;

// A program of the suite.
class SuiteProgram {
 public:
  // The program `name` beside this test program ("talvo-raw.exe" on
  // Windows), its standard error joined to its standard output or kept apart.
  explicit SuiteProgram(std::string_view name, ErrorOutput errors = ErrorOutput::joined);
  // The program at `path` (a copy elsewhere).
  static SuiteProgram at(std::string path, ErrorOutput errors = ErrorOutput::joined);

  const std::string& path() const { return path_; }
  // Runs it with `args` (quoted for the shell where needed) and the
  // variables `env` set for it alone. Its texts with CR LF, a Windows
  // program's line end, read as a line end.
  CommandResult run(const std::string& args, const Variables& env = {}) const;

 private:
  SuiteProgram(std::string path, ErrorOutput errors, bool) : path_(std::move(path)), errors_(errors) {}
  std::string path_;
  ErrorOutput errors_;
};

}  // namespace talvo::testing
