/*
 * Fills a caller's buffer with random bytes from the operating system, through BCryptGenRandom on
 * Windows and getrandom elsewhere.
 */
#include "platform/random_source.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

namespace talvo::platform {

bool random_bytes(std::uint8_t* out, std::size_t size) {
#ifdef _WIN32
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
#else
  std::size_t done = 0;
  // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop asks
  // again for what is left.
  while (done < size) {
    const ssize_t n = ::getrandom(out + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
#endif
}

}  // namespace talvo::platform
