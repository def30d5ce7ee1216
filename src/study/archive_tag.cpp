#include "study/archive_tag.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "platform/file_reader.h"
#include "platform/host_names.h"

namespace talvo::study {

std::string tag_comment_placeholder() { return std::string(kTagPrefix) + std::string(kTagDigits, '0'); }

struct TagHasher::State {
  struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  };
  struct CtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  };
  std::unique_ptr<EVP_MAC, MacFree> mac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
  std::unique_ptr<EVP_MAC_CTX, CtxFree> ctx;
};

TagHasher::TagHasher(const TagKey& key) : state_(std::make_unique<State>()) {
  if (!state_->mac) return;
  state_->ctx.reset(EVP_MAC_CTX_new(state_->mac.get()));
  if (!state_->ctx) return;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  ok_ = EVP_MAC_init(state_->ctx.get(), key.data(), key.size(), params) == 1;
}

TagHasher::~TagHasher() = default;

void TagHasher::update(platform::ByteSpan bytes) {
  if (ok_ && !bytes.empty()) ok_ = EVP_MAC_update(state_->ctx.get(), bytes.data(), bytes.size()) == 1;
}

std::optional<std::string> TagHasher::hex() {
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t n = 0;
  if (!ok_ || EVP_MAC_final(state_->ctx.get(), out, &n, sizeof out) != 1 || n * 2 != kTagDigits) {
    ok_ = false;
    return std::nullopt;
  }
  ok_ = false;  // final once
  return lower_hex(out, n);
}

std::optional<std::string> tag_of_bytes(platform::ByteSpan bytes, const TagKey& key) {
  TagHasher h(key);
  h.update(bytes);
  return h.hex();
}

std::optional<std::string> tag_of_file(const std::filesystem::path& path, std::uint64_t length,
                                       const TagKey& key, std::string& error) {
  auto file = platform::FileReader::open(path);
  if (!file) {
    error = "cannot read " + platform::bytes_from_path(path) + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TagHasher h(key);
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - at));
    if (file->read_at(at, std::span<std::uint8_t>(buffer.data(), want)) != platform::ReadStatus::ok) {
      error = "cannot read " + platform::bytes_from_path(path) + " back";
      return std::nullopt;
    }
    h.update(platform::ByteSpan(buffer.data(), want));
    at += want;
  }
  auto tag = h.hex();
  if (!tag) error = "the archive's tag cannot be computed";
  return tag;
}

bool same_tag(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace talvo::study
