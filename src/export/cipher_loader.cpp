/*
 * Opens the BFdll library and resolves its `encode` entry, turning a failure at either step into
 * text in `error` with `encode` left null.
 */
#include "export/cipher_loader.h"

#include <cstdlib>

namespace talvo::study {

LoadedCipher load_cipher(RunMode mode) {
  LoadedCipher out;
  if (mode == RunMode::script) {
    out.library = platform::Library::open_bare("BFdll");
  } else {
    // A variable set to an empty string counts as unset.
    const char* unpack = std::getenv("TALVO_UNPACK_DIR");
    std::string folder = unpack && *unpack ? std::string(unpack) : platform::executable_folder();
    out.library = platform::Library::open_in(folder, "BFdll");
  }
  if (!out.library.loaded()) {
    out.error = out.library.error();
    return out;
  }
  out.encode = reinterpret_cast<EncodeFn>(out.library.symbol("encode"));
  if (!out.encode) out.error = "BFdll: the library has no operation \"encode\"";
  return out;
}

}  // namespace talvo::study
