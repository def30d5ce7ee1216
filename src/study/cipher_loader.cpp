#include "study/cipher_loader.h"

#include <cstdlib>
#include <mutex>

namespace talvo::study {

LoadedCipher load_cipher(RunMode mode) {
  // Always by full path: a bare name would be looked for in the working folder
  // and along PATH too, where any user may put a library of their own.
  const char* unpack = std::getenv("TALVO_UNPACK_DIR");
  std::string folder =
      mode == RunMode::installed && unpack && *unpack ? std::string(unpack) : platform::executable_folder();
  return cipher_of(platform::Library::open_in(folder, "BFdll"));
}

LoadedCipher cipher_of(platform::Library library, std::string_view name) {
  LoadedCipher out;
  out.library = std::move(library);
  if (!out.library.loaded()) {
    out.error = out.library.error();
    return out;
  }
  out.encode = reinterpret_cast<EncodeFn>(out.library.symbol("encode"));
  if (!out.encode) {
    out.error = std::string(name) + ": the library has no operation \"encode\"";
    return out;
  }
  out.tag_key = reinterpret_cast<TagKeyFn>(out.library.symbol(kTagKeySymbol));
  using Declares = int (*)();
  auto declares = reinterpret_cast<Declares>(out.library.symbol(kThreadsafeSymbol));
  out.threadsafe = declares && declares() == 1;
  return out;
}

int call_encode(EncodeFn encode, bool threadsafe, const char* key, unsigned char* buf, int len) {
  if (threadsafe) return encode(key, buf, len);
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  return encode(key, buf, len);
}

}  // namespace talvo::study
