#include "cipher/bf_scheme.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace talvo::cipher {

namespace {

// Keyed objects alive (Keyed::Ctx below).
std::atomic<int> live_keyed{0};

// The library context with the legacy and default providers and the fetched
// algorithms. Built once (thread-safe static initialisation); fetched
// algorithm objects may be shared between threads.
class Provider {
 public:
  Provider() {
    ctx_ = OSSL_LIB_CTX_new();
    if (!ctx_) return;
    legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
    default_ = OSSL_PROVIDER_load(ctx_, "default");
    if (legacy_) blowfish_ = EVP_CIPHER_fetch(ctx_, "BF-CBC", nullptr);
    if (default_) sha256_ = EVP_MD_fetch(ctx_, "SHA256", nullptr);
    if (default_) scrypt_ = EVP_KDF_fetch(ctx_, "SCRYPT", nullptr);
  }
  ~Provider() {
    // A Keyed object that is still alive uses the fetched cipher. That is the
    // case at exit where the C runtime destroys the main thread's
    // thread_local objects after the static ones (and after OpenSSL's own
    // clean-up), as mingw-w64's does: the context is then left to the
    // system, so that they can still be freed.
    if (live_keyed.load() != 0) return;
    EVP_CIPHER_free(blowfish_);
    EVP_MD_free(sha256_);
    EVP_KDF_free(scrypt_);
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
    OSSL_LIB_CTX_free(ctx_);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const EVP_CIPHER* blowfish() const { return blowfish_; }
  const EVP_MD* sha256() const { return sha256_; }
  EVP_KDF* scrypt() const { return scrypt_; }

 private:
  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* legacy_ = nullptr;
  OSSL_PROVIDER* default_ = nullptr;
  EVP_CIPHER* blowfish_ = nullptr;
  EVP_MD* sha256_ = nullptr;
  EVP_KDF* scrypt_ = nullptr;
};

const Provider& provider() {
  static const Provider p;
  return p;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

int check(const void* buf, int len) {
  if (!buf) return kNullBuffer;
  if (len < 0) return kNegativeLength;
  if (len % kBlockSize != 0) return kLengthNotBlockMultiple;
  return kOk;
}

const unsigned char kZeroIv[kBlockSize] = {};

struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

// One scrypt derivation, not kept.
std::optional<ArchiveKeys> scrypt_keys(std::string_view key_text) {
  EVP_KDF* kdf = provider().scrypt();
  if (!kdf) return std::nullopt;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kctx(EVP_KDF_CTX_new(kdf));
  if (!kctx) return std::nullopt;
  std::uint64_t n = kScryptN;
  std::uint32_t r = kScryptR, p = kScryptP;
  // Room for the 64 MB the parameters need (OpenSSL's own limit is lower for
  // some callers), and no more.
  std::uint64_t maxmem = 128u << 20;
  std::string salt(kScryptSalt);
  // A key text may be empty: OpenSSL wants a non-null pointer all the same.
  static const char kEmpty = 0;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                        const_cast<char*>(key_text.empty() ? &kEmpty : key_text.data()),
                                        key_text.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
      OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
      OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &maxmem),
      OSSL_PARAM_construct_end(),
  };
  unsigned char out[kKeySize + kTagKeySize];
  if (EVP_KDF_derive(kctx.get(), out, sizeof out, params) != 1) return std::nullopt;
  ArchiveKeys keys;
  std::memcpy(keys.blowfish.data(), out, kKeySize);
  std::memcpy(keys.tag.data(), out + kKeySize, kTagKeySize);
  OPENSSL_cleanse(out, sizeof out);
  return keys;
}

// The derived keys of this process, one per key text.
class KeyCache {
 public:
  std::optional<ArchiveKeys> get(std::string_view key_text) {
    std::unique_lock lock(mutex_);
    auto [it, added] = slots_.try_emplace(std::string(key_text));
    Slot& slot = it->second;
    if (added) {
      // Derived without the lock, so other key texts derive at the same time.
      lock.unlock();
      auto keys = scrypt_keys(key_text);
      lock.lock();
      slot.keys = keys;
      slot.done = true;
      done_.notify_all();
      return keys;
    }
    done_.wait(lock, [&] { return slot.done; });
    return slot.keys;
  }
  ~KeyCache() {
    for (auto& [text, slot] : slots_)
      if (slot.keys) OPENSSL_cleanse(&*slot.keys, sizeof(ArchiveKeys));
  }

 private:
  struct Slot {
    bool done = false;
    std::optional<ArchiveKeys> keys;
  };
  std::mutex mutex_;
  std::condition_variable done_;
  std::map<std::string, Slot> slots_;  // a map: a slot stays where it is while others are added
};

KeyCache& key_cache() {
  static KeyCache cache;
  return cache;
}

// A context ready for `key`, or the failure code.
int prepare(EVP_CIPHER_CTX* ctx, std::string_view key, bool encrypt, KeyScheme scheme) {
  const Provider& p = provider();
  if (!p.blowfish() || !p.sha256()) return kCipherUnavailable;
  std::array<std::uint8_t, kKeySize> k{};
  if (!derive_key(key, scheme, k)) return kCipherUnavailable;
  // Blowfish takes a variable key length: set it before the key itself.
  const bool ok = EVP_CipherInit_ex2(ctx, p.blowfish(), nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx, kKeySize) == 1 &&
                  EVP_CipherInit_ex2(ctx, nullptr, k.data(), kZeroIv, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
  OPENSSL_cleanse(k.data(), k.size());
  return ok ? kOk : kCipherFailed;
}

// Runs a prepared context over `buf`, from the zero IV.
int apply(EVP_CIPHER_CTX* ctx, unsigned char* buf, int len, bool encrypt) {
  int out1 = 0, out2 = 0;
  // In place is allowed for whole blocks without padding.
  if (EVP_CipherInit_ex2(ctx, nullptr, nullptr, kZeroIv, encrypt ? 1 : 0, nullptr) != 1 ||
      EVP_CipherUpdate(ctx, buf, &out1, buf, len) != 1 || EVP_CipherFinal_ex(ctx, buf + out1, &out2) != 1 ||
      out1 + out2 != len)
    return kCipherFailed;
  return kOk;
}

int run(const char* key, unsigned char* buf, int len, bool encrypt) {
  if (len == 0) return kOk;
  if (!key) return kNullKey;
  if (int bad = check(buf, len)) return bad;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return kCipherFailed;
  if (int failed = prepare(ctx.get(), key, encrypt, KeyScheme::scrypt)) return failed;
  return apply(ctx.get(), buf, len, encrypt);
}

}  // namespace

std::optional<ArchiveKeys> archive_keys(std::string_view key_text) { return key_cache().get(key_text); }

bool derive_key(std::string_view key_text, KeyScheme scheme, std::array<std::uint8_t, kKeySize>& out) {
  if (scheme == KeyScheme::scrypt) {
    auto keys = archive_keys(key_text);
    if (!keys) return false;
    out = keys->blowfish;
    OPENSSL_cleanse(&*keys, sizeof *keys);
    return true;
  }
  const EVP_MD* md = provider().sha256();
  if (!md) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(key_text.data(), key_text.size(), digest, &n, md, nullptr) != 1 ||
      n < static_cast<unsigned>(kKeySize))
    return false;
  std::memcpy(out.data(), digest, kKeySize);
  OPENSSL_cleanse(digest, sizeof digest);
  return true;
}

int bf_encode(const char* key, unsigned char* buf, int len) { return run(key, buf, len, true); }
int bf_decode(const char* key, unsigned char* buf, int len) { return run(key, buf, len, false); }

struct Keyed::Ctx {
  Ctx() { ++live_keyed; }
  ~Ctx() {
    ctx.reset();
    --live_keyed;
  }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx{EVP_CIPHER_CTX_new()};
};

Keyed::Keyed(std::string_view key_text, bool encrypt, KeyScheme scheme)
    : ctx_(std::make_unique<Ctx>()), encrypt_(encrypt) {
  failure_ = ctx_->ctx ? prepare(ctx_->ctx.get(), key_text, encrypt, scheme) : kCipherFailed;
}

Keyed::~Keyed() = default;

int Keyed::run(unsigned char* buf, int len) {
  if (len == 0) return kOk;
  if (int bad = check(buf, len)) return bad;
  if (failure_) return failure_;
  return apply(ctx_->ctx.get(), buf, len, encrypt_);
}

}  // namespace talvo::cipher
