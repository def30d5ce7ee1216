#pragma once
// A program started as a child process, which its parent can end at once, as
// a power cut or a forced end from the task manager would, and wait for.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvo::testing {

class ChildProcess {
 public:
  // Starts `program` with `arguments` (each reaches it as one argument) and
  // this process's environment; its standard output and error go to the null
  // device. Nothing when it cannot be started.
  static std::optional<ChildProcess> start(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments);
  ChildProcess(ChildProcess&& other) noexcept : process_(other.process_), killed_(other.killed_) {
    other.process_ = 0;
  }
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Kills and waits for a child that is still running.
  ~ChildProcess();

  // Ends the child at once: SIGKILL, or TerminateProcess on Windows. The
  // child gets no chance to finish a write or remove a work file.
  void kill();
  // Waits for the child's end: its exit code, or nothing when kill() (or a
  // signal) ended it.
  std::optional<int> wait();

 private:
  explicit ChildProcess(std::intptr_t process) : process_(process) {}
  // The process's HANDLE on Windows, its id elsewhere; 0 once waited for.
  std::intptr_t process_ = 0;
  bool killed_ = false;
};

// The running program's own file.
std::filesystem::path this_program();

}  // namespace talvo::testing
