#include "platform/file_sync.h"

#include <cerrno>
#include <cstring>

#include "platform/faults.h"
#include "platform/paths.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace talvo::platform {

namespace {
FileOpResult fine() { return {true, {}, 0}; }
FileOpResult failed(int code) { return {false, std::strerror(code), code}; }
}  // namespace

FileOpResult sync_file_system(std::string_view path, bool best_effort) {
  return sync_host_file_system(host_path(path), best_effort);
}

FileOpResult sync_host_file_system(const std::filesystem::path& host, bool best_effort) {
  if (!best_effort) {
    if (int injected = faults::detail::step(faults::Step::sync)) return failed(injected);
  }
#ifdef _WIN32
  // A whole volume can only be flushed with administrator rights; the callers
  // flush their files one by one there (see place_files).
  (void)host;
  return fine();
#else
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    fd = ::open(host.parent_path().empty() ? "." : host.parent_path().c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return best_effort ? fine() : failed(errno);
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  return rc == 0 || best_effort ? fine() : failed(err);
#endif
}

void sync_host_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  (void)folder;
#else
  // Best effort, as not every file system can sync a folder.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
#endif
}

}  // namespace talvo::platform
