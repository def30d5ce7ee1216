/*
 * Runs a child through posix_spawn and carries its process id in process_ until the child is
 * reaped. Destruction goes through kill() and then wait(), because a killed child stays a zombie
 * until waitpid collects it. wait() sets process_ to 0, which turns later calls of either into
 * no-ops.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "support/child_process.h"

extern char** environ;

namespace talvo::testing {

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> args{program.native()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  return ChildProcess(pid);
}

ChildProcess::~ChildProcess() {
  if (process_ == 0) return;
  kill();
  (void)wait();
}

void ChildProcess::kill() {
  // The test for a positive id matters: kill(2) with 0 would signal this process's whole group.
  if (process_ > 0) ::kill(static_cast<pid_t>(process_), SIGKILL);
}

std::optional<int> ChildProcess::wait() {
  if (process_ == 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(static_cast<pid_t>(process_), &status, 0);
  while (r < 0 && errno == EINTR);
  // Once reaped, the id may be given to another process, so it is forgotten here.
  process_ = 0;
  if (r < 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::filesystem::path this_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

}  // namespace talvo::testing
