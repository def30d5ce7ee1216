#pragma once
// Loading the cipher library BFdll once at start.
#include <string>
#include <string_view>

#include "platform/library.h"
#include "study/settings.h"

namespace talvo::study {

// The library's one operation: enciphers `len` bytes of `buf` in place under
// the zero-terminated key; 0 on success.
using EncodeFn = int (*)(const char* key, unsigned char* buf, int len);

// The key of an archive's tag for a key text: 32 bytes into `out` (`len` 32);
// 0 on success. The suite's library exports it as "archive_tag_key" and keeps
// each key text's derivation, which `encode` uses too.
using TagKeyFn = int (*)(const char* key, unsigned char* out, int len);
inline constexpr const char* kTagKeySymbol = "archive_tag_key";

// A library may declare that `encode` can run on several threads at once by
// exporting `int encode_threadsafe(void)` returning 1. Without that, a site's
// own library might keep state between calls, so its calls are serialised.
inline constexpr const char* kThreadsafeSymbol = "encode_threadsafe";

struct LoadedCipher {
  platform::Library library;  // keeps the library loaded
  EncodeFn encode = nullptr;
  TagKeyFn tag_key = nullptr;  // null when the library has none: derived here then
  bool threadsafe = false;     // the library declares concurrent calls safe
  std::string error;           // the loader's report when encode is null
  explicit operator bool() const { return encode != nullptr; }
};

// Installed mode: from the folder named by TALVO_UNPACK_DIR (which ends in a
// path separator) when it is set, else from the running program's folder.
// Script mode: from the running program's folder. Never through the system's
// search path.
LoadedCipher load_cipher(RunMode mode);

// The operations of a loaded library (`name` names it in the failure text).
LoadedCipher cipher_of(platform::Library library, std::string_view name = "BFdll");

// Calls `encode`; unless `threadsafe`, no other call made through here runs
// at the same time.
int call_encode(EncodeFn encode, bool threadsafe, const char* key, unsigned char* buf, int len);

}  // namespace talvo::study
