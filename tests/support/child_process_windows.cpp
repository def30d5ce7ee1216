#include <windows.h>

#include "platform/host_names.h"
#include "support/child_process.h"

namespace talvo::testing {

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
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  return out + L"\"";
}

// One attempt at starting the child; nothing when the system refuses.
std::optional<HANDLE> start_once(const std::filesystem::path& program, std::wstring line) {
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
  for (const auto& a : arguments) line += L" " + quoted(platform::path_from_bytes(a).native());
  // Under load Wine now and then refuses a start right after a child was
  // terminated; a few tries a moment apart get past that.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) Sleep(200);
    if (auto process = start_once(program, line))
      return ChildProcess(reinterpret_cast<std::intptr_t>(*process));
  }
  return std::nullopt;
}

namespace {

HANDLE handle(std::intptr_t process) { return reinterpret_cast<HANDLE>(process); }

}  // namespace

ChildProcess::~ChildProcess() {
  if (process_ == 0) return;
  kill();
  (void)wait();
}

void ChildProcess::kill() {
  if (process_ != 0 && TerminateProcess(handle(process_), kKilledCode)) killed_ = true;
}

std::optional<int> ChildProcess::wait() {
  if (process_ == 0) return std::nullopt;
  WaitForSingleObject(handle(process_), INFINITE);
  DWORD code = 0;
  const bool known = GetExitCodeProcess(handle(process_), &code);
  CloseHandle(handle(process_));
  process_ = 0;
  if (!known || (killed_ && code == kKilledCode)) return std::nullopt;
  return static_cast<int>(code);
}

std::filesystem::path this_program() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return std::filesystem::path(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace talvo::testing
