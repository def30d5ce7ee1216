#pragma once
// The archive cipher: Blowfish in CBC mode with an all-zero IV, no padding,
// in place. The Blowfish key is the first 16 bytes of the SHA-256 digest of
// the key text. The cipher comes from OpenSSL's legacy provider, loaded into
// a library context of our own so the program's default context is untouched.
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace talvo::cipher {

// Results of bf_encode / bf_decode (and of the exported `encode`).
enum Code : int {
  kOk = 0,
  kNullKey = 1,
  kNullBuffer = 2,
  kNegativeLength = 3,
  kLengthNotBlockMultiple = 4,
  kCipherUnavailable = 5,
  kCipherFailed = 6,
};

inline constexpr int kBlockSize = 8;
inline constexpr int kKeySize = 16;

// First 16 bytes of SHA-256 of the key text; false when no digest can be had.
bool derive_key(std::string_view key_text, std::array<std::uint8_t, kKeySize>& out);

// Enciphers / deciphers `len` bytes of `buf` in place under the key text
// `key` (zero-terminated). Length 0 returns kOk at once, touching nothing.
// Safe to call from several threads at once.
int bf_encode(const char* key, unsigned char* buf, int len);
int bf_decode(const char* key, unsigned char* buf, int len);

// One key made ready once, for many calls: the key digest and Blowfish's key
// schedule cost about as much as deciphering a few KB, so a reader of many
// small entries keeps one per key. One thread at a time.
class Keyed {
 public:
  Keyed(std::string_view key_text, bool encrypt);
  ~Keyed();
  Keyed(const Keyed&) = delete;
  Keyed& operator=(const Keyed&) = delete;
  // As bf_encode / bf_decode under this key.
  int run(unsigned char* buf, int len);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
  bool encrypt_ = false;
  int failure_ = kOk;  // why the key could not be made ready
};

}  // namespace talvo::cipher
