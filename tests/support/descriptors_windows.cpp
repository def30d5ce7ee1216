/*
 * Tries a stat, taking success to mean the descriptor is open.
 */
#include <sys/stat.h>

#include "support/descriptors.h"

namespace talvo::testing {

bool descriptor_open(int fd) {
  struct _stat64 st {};
  return _fstat64(fd, &st) == 0;
}

}  // namespace talvo::testing
