/*
 * Moves, links and removes files named by suite paths, and tells the process id. Each file
 * operation turns its paths into host paths with host_path, makes one system call and returns a
 * FileOpResult; on failure the text comes from the system's last error.
 */
#include "platform/replace_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace talvo::platform {

namespace {
// Call it straight after the failed call: a later library call may overwrite errno.
FileOpResult from_errno() { return {false, std::strerror(errno)}; }

#ifdef _WIN32
FileOpResult from_last_error() {
  char buf[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, GetLastError(), 0,
                 buf, sizeof buf, nullptr);
  return {false, buf};
}
#endif
}  // namespace

FileOpResult replace_file(std::string_view from, std::string_view to) {
  const std::string src = host_path(from).string();
  const std::string dst = host_path(to).string();
#ifdef _WIN32
  if (MoveFileExA(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return {true, {}};
  return from_last_error();
#else
  if (std::rename(src.c_str(), dst.c_str()) == 0) return {true, {}};
  return from_errno();
#endif
}

FileOpResult hard_link(std::string_view target, std::string_view link) {
  const std::string t = host_path(target).string();
  const std::string l = host_path(link).string();
#ifdef _WIN32
  // The two systems order the names differently: Windows takes the new name first, POSIX the
  // existing file first.
  if (CreateHardLinkA(l.c_str(), t.c_str(), nullptr)) return {true, {}};
  return from_last_error();
#else
  // The leading :: picks the system call, as plain `link` is the parameter here.
  if (::link(t.c_str(), l.c_str()) == 0) return {true, {}};
  return from_errno();
#endif
}

unsigned long process_id() {
#ifdef _WIN32
  return static_cast<unsigned long>(GetCurrentProcessId());
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

FileOpResult remove_file(std::string_view path) {
  const std::string p = host_path(path).string();
#ifdef _WIN32
  if (DeleteFileA(p.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return {true, {}};
  return from_last_error();
#else
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {true, {}};
  return from_errno();
#endif
}

}  // namespace talvo::platform
