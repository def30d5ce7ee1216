/*
 * Tells whether a descriptor number is open by querying it, without changing its state.
 */
#include "platform/descriptors.h"

#ifdef _WIN32
#include <sys/stat.h>
#else
#include <fcntl.h>
#endif

namespace talvo::platform {

bool descriptor_open(int fd) {
#ifdef _WIN32
  struct _stat64 st {};
  return _fstat64(fd, &st) == 0;
#else
  return ::fcntl(fd, F_GETFD) != -1;
#endif
}

}  // namespace talvo::platform
