/*
 * Sets the modification time of a file or folder, after one step of the fault seam that can make
 * the call fail before anything is touched. Windows goes through a handle and SetFileTime, other
 * systems through the standard library; both report as a FileOpResult.
 */
#include "platform/write_times.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

#include "platform/faults.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talvo::platform {

namespace fs = std::filesystem;

FileOpResult set_host_write_time(const fs::path& host, fs::file_time_type when) {
  if (int injected = faults::detail::step(faults::Step::time))
    return {false, std::generic_category().message(injected), injected};
#ifdef _WIN32
  // The C library's time setting opens no folder; a handle opened for
  // backup semantics does (and, not following links, sets a link's own).
  using Ticks = std::chrono::duration<long long, std::ratio<1, 10000000>>;
  // FILETIME counts ticks of 100 ns from 1601, the system clock counts from 1970, so the distance
  // is added: 1970-01-01 itself becomes 116444736000000000.
  const long long since_1601 =
      std::chrono::duration_cast<Ticks>(fs::file_time_type::clock::to_sys(when).time_since_epoch()).count() +
      116444736000000000LL;
  const FILETIME time{static_cast<DWORD>(since_1601 & 0xffffffffLL), static_cast<DWORD>(since_1601 >> 32)};
  const HANDLE h =
      CreateFileW(host.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // The text keeps the exact Windows error, while the code is reduced to an errno value for
    // callers.
    return {false, std::system_category().message(static_cast<int>(e)),
            e == ERROR_ACCESS_DENIED ? EACCES : EIO};
  }
  // Closes the handle on both returns below.
  const std::unique_ptr<void, decltype(&CloseHandle)> held(h, &CloseHandle);
  if (!SetFileTime(h, nullptr, nullptr, &time)) {
    const DWORD e = GetLastError();
    return {false, std::system_category().message(static_cast<int>(e)), EIO};
  }
  return {true, {}, 0};
#else
  std::error_code ec;
  fs::last_write_time(host, when, ec);
  if (ec) return {false, ec.message(), ec.value()};
  return {true, {}, 0};
#endif
}

}  // namespace talvo::platform
