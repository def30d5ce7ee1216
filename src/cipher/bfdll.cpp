// The cipher library BFdll: one exported C function, `encode`.
#include "cipher/bf_scheme.h"

#if defined(_WIN32)
#define BFDLL_EXPORT extern "C" __declspec(dllexport)
#else
#define BFDLL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

BFDLL_EXPORT int encode(const char* key, unsigned char* buf, int len) {
  return talvo::cipher::bf_encode(key, buf, len);
}

// Tells the export that `encode` may run on several threads at once (the
// scheme keeps no state between calls).
BFDLL_EXPORT int encode_threadsafe() { return 1; }
