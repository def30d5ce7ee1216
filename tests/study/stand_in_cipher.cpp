// A cipher library as a site might supply its own: the same scheme's
// `encode`, without the declaration that concurrent calls are safe, and
// failing (code 77) when it is entered while another call is still running,
// as a library keeping state between calls would go wrong.
#include <atomic>
#include <chrono>
#include <thread>

#include "cipher/bf_scheme.h"

extern "C" int encode(const char* key, unsigned char* buf, int len) {
  static std::atomic<int> inside{0};
  const bool alone = inside.fetch_add(1) == 0;
  // Long enough for calls from several threads to meet.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int rc = alone ? talvo::cipher::bf_encode(key, buf, len) : 77;
  inside.fetch_sub(1);
  return rc;
}
