/*
 * Reads the descriptor's flags, a query that fails on closed descriptors.
 */
#include <fcntl.h>

#include "support/descriptors.h"

namespace talvo::testing {

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace talvo::testing
