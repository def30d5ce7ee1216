#pragma once
// The archive cipher: Blowfish in CBC mode with an all-zero IV, no padding,
// in place. The keys come from the key text through scrypt (N = 65536, r = 8,
// p = 1, salt "talvo-archive-2"): 48 bytes, the first 16 the Blowfish key,
// the other 32 the key of the archive's tag (HMAC-SHA256). Archives of the
// first format took the Blowfish key from the first 16 bytes of SHA-256 of
// the key text; readers still open them. The algorithms come from OpenSSL,
// loaded into a library context of our own so the program's default context
// is untouched.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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
inline constexpr int kTagKeySize = 32;

// The derivation's fixed parameters (docs/archive-format.md gives the
// matching `openssl kdf` command).
inline constexpr std::uint64_t kScryptN = 65536;
inline constexpr std::uint32_t kScryptR = 8;
inline constexpr std::uint32_t kScryptP = 1;
inline constexpr std::string_view kScryptSalt = "talvo-archive-2";

// How a key text becomes the Blowfish key.
enum class KeyScheme {
  sha256,  // the first format: the first 16 bytes of SHA-256 of the key text
  scrypt,  // the second format: bytes 0-15 of the scrypt derivation
};

struct ArchiveKeys {
  std::array<std::uint8_t, kKeySize> blowfish{};
  std::array<std::uint8_t, kTagKeySize> tag{};
};

// The second format's keys of `key_text`. The derivation costs about a
// quarter of a second and 64 MB, so each key text is derived once per
// process and kept; calls for other key texts derive at the same time, calls
// for one being derived wait for it. Nothing when OpenSSL cannot derive.
std::optional<ArchiveKeys> archive_keys(std::string_view key_text);

// The Blowfish key of `key_text` under `scheme`; false when it cannot be had.
bool derive_key(std::string_view key_text, KeyScheme scheme, std::array<std::uint8_t, kKeySize>& out);

// Enciphers / deciphers `len` bytes of `buf` in place under the key text
// `key` (zero-terminated), with the second format's key. Length 0 returns kOk
// at once, touching nothing. Safe to call from several threads at once.
int bf_encode(const char* key, unsigned char* buf, int len);
int bf_decode(const char* key, unsigned char* buf, int len);

// One key made ready once, for many calls: the key digest and Blowfish's key
// schedule cost about as much as deciphering a few KB, so a reader of many
// small entries keeps one per key. One thread at a time.
class Keyed {
 public:
  Keyed(std::string_view key_text, bool encrypt, KeyScheme scheme = KeyScheme::scrypt);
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
