/*
 * Starts a program with its standard streams on the null device and hands back a ChildProcess that
 * owns the process handle or pid. wait() collects the exit code and gives up that ownership, so a
 * second wait() yields nothing. A child still owned at destruction is killed and then waited for.
 * Moving clears the source, which keeps two objects from ending the same child. The Windows and
 * POSIX halves follow the same scheme.
 */
#include "platform/child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

#include "platform/host_names.h"

namespace talvo::platform {

#ifdef _WIN32

namespace {

// The exit code TerminateProcess gives the child, as a shell reports a SIGKILL.
constexpr UINT kKilledCode = 137;

// One argument as CommandLineToArgvW and the C runtime read it back: quoted,
// a quote escaped, and the backslashes before a quote or the end doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes are held back until the next character shows whether they need doubling. One
    // backslash before a quote becomes three and the quote; before a letter it stays one.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  // Doubled so that the last backslash does not escape the closing quote.
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// One attempt at starting the child; nothing when the system refuses.
std::optional<HANDLE> start_once(const std::filesystem::path& program, std::wstring line) {
  // TRUE makes the null handle inheritable, which the child needs to use it as its standard
  // streams.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  if (null == INVALID_HANDLE_VALUE) return std::nullopt;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = null;
  si.hStdError = null;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets this function's own copy and a
  // retry starts from an intact one.
  const BOOL ok = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
  CloseHandle(null);
  if (!ok) return std::nullopt;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

}  // namespace

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  std::wstring line = quoted(program.native());
  for (const auto& a : arguments) line += L" " + quoted(path_from_bytes(a).native());
  // Under load Wine now and then refuses a start right after a child was
  // terminated; a few tries a moment apart get past that.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (auto process = start_once(program, line)) {
      ChildProcess child;
      child.process_ = *process;
      return child;
    }
  }
  return std::nullopt;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : process_(other.process_), killed_(other.killed_) {
  // Without this, the destructor of the moved-from object would terminate the child and close its
  // handle.
  other.process_ = nullptr;
}

ChildProcess::~ChildProcess() {
  if (!process_) return;
  kill();
  (void)wait();
}

void ChildProcess::kill() {
  if (process_ && TerminateProcess(process_, kKilledCode)) killed_ = true;
}

std::optional<int> ChildProcess::wait() {
  if (!process_) return std::nullopt;
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process_, &code);
  CloseHandle(process_);
  process_ = nullptr;
  // Both conditions matter: a child that exits with 137 by itself still reports 137, and one that
  // finished with another code before the kill took effect keeps that code.
  if (!known || (killed_ && code == kKilledCode)) return std::nullopt;
  return static_cast<int>(code);
}

std::filesystem::path this_program() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A result equal to the buffer size means the path was cut, so the buffer is doubled and the
    // call repeated.
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

#else

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> args{program.native()};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer into args, which must be complete before this loop and outlive the spawn.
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
  // posix_spawn returns its error number directly; pid is meaningful only when that is zero.
  if (rc != 0) return std::nullopt;
  ChildProcess child;
  child.pid_ = pid;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

ChildProcess::~ChildProcess() {
  if (pid_ < 0) return;
  kill();
  (void)wait();
}

void ChildProcess::kill() {
  // The guard matters because ::kill with 0 or -1 would signal a whole group or nearly all
  // processes.
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

std::optional<int> ChildProcess::wait() {
  if (pid_ < 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  // Once reaped, the pid may be reused by the system, so it must not be signalled or waited for
  // again.
  pid_ = -1;
  // A child ended by a signal, as after kill(), has no exit code.
  if (r < 0 || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::filesystem::path this_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec);
}

#endif

}  // namespace talvo::platform
