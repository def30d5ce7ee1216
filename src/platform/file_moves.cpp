#include "platform/file_moves.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/faults.h"
#include "platform/file_sync.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace talvo::platform {

namespace {
FileOpResult fine() { return {true, {}, 0}; }
FileOpResult failed(int code) { return {false, std::strerror(code), code}; }

#ifdef _WIN32
FileOpResult from_last_error() {
  const DWORD e = GetLastError();
  char buf[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf, sizeof buf,
                 nullptr);
  int code = EIO;
  if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) code = EEXIST;
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) code = ENOENT;
  if (e == ERROR_DISK_FULL || e == ERROR_HANDLE_DISK_FULL) code = ENOSPC;
  if (e == ERROR_ACCESS_DENIED) code = EACCES;
  if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) code = EBUSY;
  // A drive without hard links (FAT32 and exFAT, as on a USB stick; some
  // shares) refuses CreateHardLink so: callers then move the file instead.
  if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) code = EOPNOTSUPP;
  return {false, buf, code};
}

// Windows refuses to put a file in the place of one that another program
// holds open, even one that only reads it for a moment (Linux replaces it
// under the reader). Such a move is tried again for about a second.
bool move_file(const std::filesystem::path& from, const std::filesystem::path& to, DWORD flags) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
    const DWORD e = GetLastError();
    if ((e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    Sleep(20);
  }
}
#else
FileOpResult from_errno() { return failed(errno); }

// rename(2) never fails with EEXIST or EBUSY for a file on a local file
// system, but a file server mounted over SMB refuses, as Windows does, to
// put a file in the place of one that another workstation holds open. Such a
// rename is tried again for about a second.
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if ((errno != EEXIST && errno != EBUSY) || attempt == 50) return false;
    const int err = errno;
    ::usleep(20000);
    errno = err;
  }
}
#endif
}  // namespace

FileOpResult replace_host_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               bool durable) {
  if (int injected = faults::detail::step(faults::Step::rename)) return failed(injected);
#ifdef _WIN32
  const DWORD through = durable ? MOVEFILE_WRITE_THROUGH : 0;
  if (move_file(from, to, MOVEFILE_REPLACE_EXISTING | through)) return fine();
  return from_last_error();
#else
  if (!rename_file(from, to)) return from_errno();
  if (durable) sync_host_folder(to.parent_path());
  return fine();
#endif
}

FileOpResult replace_file(std::string_view from, std::string_view to, bool durable) {
  return replace_host_file(host_path(from), host_path(to), durable);
}

FileOpResult hard_link(std::string_view target, std::string_view link) {
  return hard_link_host(host_path(target), host_path(link));
}

FileOpResult hard_link_host(const std::filesystem::path& t, const std::filesystem::path& l) {
  if (int injected = faults::detail::step(faults::Step::link)) return failed(injected);
#ifdef _WIN32
  if (CreateHardLinkW(l.c_str(), t.c_str(), nullptr)) return fine();
  return from_last_error();
#else
  if (::link(t.c_str(), l.c_str()) == 0) return fine();
  return from_errno();
#endif
}

FileOpResult move_new(std::string_view from, std::string_view to) {
  return move_new_host(host_path(from), host_path(to));
}

FileOpResult move_new_host(const std::filesystem::path& f, const std::filesystem::path& t, bool durable) {
#ifdef _WIN32
  if (int injected = faults::detail::step(faults::Step::rename)) return failed(injected);
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists. Each
  // move is written through, durable or not: a folder cannot be synced later.
  (void)durable;
  if (move_file(f, t, MOVEFILE_WRITE_THROUGH)) return fine();
  return from_last_error();
#else
  // A second name first (link never replaces), then the first name goes.
  if (auto linked = hard_link_host(f, t); !linked) {
    if (linked.code != EPERM && linked.code != EOPNOTSUPP && linked.code != ENOSYS) return linked;
    // File systems without hard links (an SMB share through smbnetfs): the
    // name is claimed by creating it exclusively, which the server decides,
    // and the file is renamed over that empty claim. Checking the name alone
    // is not enough: a share client may hold a name that another workstation
    // has just taken as missing for seconds, and a rename there replaces.
    const int claim = ::open(t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (claim < 0) return from_errno();
    ::close(claim);
    auto moved = replace_host_file(f, t, durable);
    if (!moved) ::unlink(t.c_str());
    return moved;
  }
  if (durable) sync_host_folder(t.parent_path());
  (void)remove_host_file(f);  // the file is in place; a left work name is harmless
  return fine();
#endif
}

FileOpResult remove_host_file(const std::filesystem::path& path) {
  if (int injected = faults::detail::step(faults::Step::remove)) return failed(injected);
#ifdef _WIN32
  if (DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) return fine();
  return from_last_error();
#else
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return fine();
  return from_errno();
#endif
}

FileOpResult remove_file(std::string_view path) { return remove_host_file(host_path(path)); }

FileOpResult move_new_folder_host(const std::filesystem::path& f, const std::filesystem::path& t) {
  if (int injected = faults::detail::step(faults::Step::rename)) return failed(injected);
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING a folder is never put in another's place.
  if (!move_file(f, t, MOVEFILE_WRITE_THROUGH)) return from_last_error();
#else
  // rename(2) would replace an empty folder: RENAME_NOREPLACE refuses, where
  // the file system knows it; elsewhere the name is checked first.
  if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return from_errno();
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(t, ec))) return failed(EEXIST);
    if (!rename_file(f, t)) return from_errno();
  }
  sync_host_folder(t.parent_path());
#endif
  return fine();
}

FileOpResult remove_host_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(folder, ec);
  if (!std::filesystem::exists(status)) return fine();
  if (!std::filesystem::is_directory(status)) return remove_host_file(folder);
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) entries.push_back(e.path());
  if (ec) return failed(ec.value());
  for (const auto& e : entries)
    if (auto r = remove_host_tree(e); !r) return r;
  if (int injected = faults::detail::step(faults::Step::remove)) return failed(injected);
  if (!std::filesystem::remove(folder, ec) && ec) return failed(ec.value());
  return fine();
}

}  // namespace talvo::platform
