// The cipher library BFdll: one exported C function, `encode`.
#include <algorithm>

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

// The key of the archive's tag (HMAC-SHA256) for the key text `key`: 32 bytes
// into `out`. The library derives each key text once and keeps it, so the
// export asks here rather than deriving the same text a second time. 0 on
// success, else a code of `encode`'s.
BFDLL_EXPORT int archive_tag_key(const char* key, unsigned char* out, int len) {
  if (!key) return talvo::cipher::kNullKey;
  if (!out) return talvo::cipher::kNullBuffer;
  if (len != talvo::cipher::kTagKeySize) return talvo::cipher::kLengthNotBlockMultiple;
  auto keys = talvo::cipher::archive_keys(key);
  if (!keys) return talvo::cipher::kCipherUnavailable;
  std::copy(keys->tag.begin(), keys->tag.end(), out);
  return talvo::cipher::kOk;
}
