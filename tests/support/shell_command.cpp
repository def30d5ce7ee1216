/*
 * Runs command lines through run_shell() and adds what it lacks: standard error kept apart by way
 * of a scratch file, and variables set for a single run. SuiteProgram::run() changes this
 * process's own environment, lets the child inherit it, and puts it back afterwards. Being
 * process-wide, that change is also seen by other threads during the run.
 */
#include "support/shell_command.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/environment.h"
#include "platform/library.h"
#include "platform/work_names.h"
#include "support/child_process.h"

namespace talvo::testing {

namespace {

std::string without_cr(std::string s) {
  std::erase(s, '\r');
  return s;
}

}  // namespace

CommandResult run_command(const std::string& command_line, ErrorOutput errors) {
  if (errors == ErrorOutput::joined) return run_shell(command_line + " 2>&1");
  static std::atomic<int> n = 0;
  // Process id and counter together keep the names apart between test programs running at once and
  // between calls in one program.
  const std::filesystem::path err_file =
      std::filesystem::path(TALVO_TEST_SCRATCH) /
      ("stderr-" + std::to_string(platform::process_id()) + "-" + std::to_string(n++));
  CommandResult r = run_shell(command_line + " 2>" + err_file.lexically_normal().make_preferred().string());
  {
    std::ifstream in(err_file, std::ios::binary);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::error_code ec;
  std::filesystem::remove(err_file, ec);
  return r;
}

// Borrowing this program's own extension gives ".exe" on Windows and nothing where programs have
// none.
SuiteProgram::SuiteProgram(std::string_view name, ErrorOutput errors)
    : SuiteProgram(platform::executable_folder() + std::string(name) + this_program().extension().string(),
                   errors, true) {}

SuiteProgram SuiteProgram::at(std::string path, ErrorOutput errors) {
  return SuiteProgram(std::move(path), errors, true);
}

CommandResult SuiteProgram::run(const std::string& args, const Variables& env) const {
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const auto& [name, value] : env) {
    // An empty optional records that the variable was unset, so it is removed afterwards rather
    // than left empty.
    saved.emplace_back(name, platform::environment_value(name));
    platform::set_environment(name, value);
  }
  CommandResult r = run_command(path_ + " " + args, errors_);
  for (const auto& [name, value] : saved) {
    if (value) {
      platform::set_environment(name, *value);
    } else {
      platform::unset_environment(name);
    }
  }
  r.out = without_cr(std::move(r.out));
  r.err = without_cr(std::move(r.err));
  return r;
}

}  // namespace talvo::testing
