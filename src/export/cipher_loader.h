#pragma once
// Loading the cipher library BFdll once at start.
#include <string>

#include "export/settings.h"
#include "platform/library.h"

namespace talvo::study {

// The library's one operation: enciphers `len` bytes of `buf` in place under
// the zero-terminated key; 0 on success.
using EncodeFn = int (*)(const char* key, unsigned char* buf, int len);

struct LoadedCipher {
  platform::Library library;  // keeps the library loaded
  EncodeFn encode = nullptr;
  std::string error;  // the loader's report when encode is null
  explicit operator bool() const { return encode != nullptr; }
};

// Installed mode: from the folder named by TALVO_UNPACK_DIR (which ends in a
// path separator) when it is set, else from the running program's folder.
// Script mode: by bare name through the system's search path.
LoadedCipher load_cipher(RunMode mode);

}  // namespace talvo::study
