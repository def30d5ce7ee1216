/*
 * Computes an archive's HMAC-SHA256 tag as lower-case hex, over bytes in memory, over a file read
 * back, or on a thread that follows a file while it is written. All three ways feed TagHasher,
 * which wraps an OpenSSL MAC context. In the threaded way settle() raises target_, run() hashes
 * the bytes from hashed_ up to it, and finish() sets the last target, waits and takes the digits.
 * mutex_ guards the counters, the stop flag and the error, but not the hasher, which belongs to
 * the thread until it is joined.
 */
#include "study/archive_tag.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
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

// A failed step leaves ok_ false, so update() does nothing and hex() gives nothing; callers need
// to check only the end result.
TagHasher::TagHasher(const TagKey& key) : state_(std::make_unique<State>()) {
  if (!state_->mac) return;
  state_->ctx.reset(EVP_MAC_CTX_new(state_->mac.get()));
  if (!state_->ctx) return;
  char digest[] = "SHA256";
  // A size of 0 makes OpenSSL measure the string itself.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  ok_ = EVP_MAC_init(state_->ctx.get(), key.data(), key.size(), params) == 1;
}

// Defined here because State is incomplete in the header, where unique_ptr could not delete it.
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
  // With a length of 2.5 MiB this reads 1, 1 and 0.5 MiB; a length of 0 reads nothing and gives
  // the tag of an empty message.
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

FileTagger::FileTagger(std::filesystem::path path, const TagKey& key)
    : path_(std::move(path)), hasher_(key), thread_([this] { run(); }) {}

FileTagger::~FileTagger() { stop(); }

void FileTagger::stop() {
  {
    // Setting the flag under the lock keeps the thread from missing it between its check and its
    // sleep. The lock must be released before the join, since run() needs it to wake and return.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FileTagger::settle(std::uint64_t length) {
  std::lock_guard lock(mutex_);
  if (length <= target_) return;
  target_ = length;
  changed_.notify_all();
}

std::uint64_t FileTagger::settled() const {
  std::lock_guard lock(mutex_);
  return target_;
}

std::optional<std::string> FileTagger::finish(std::uint64_t length, std::string& error) {
  {
    std::unique_lock lock(mutex_);
    // Hashed bytes cannot be taken out of the HMAC again: with 1000 bytes settled, a length of 936
    // is refused.
    if (length < target_) {
      error = "the archive's tag cannot be computed";
      return std::nullopt;
    }
    target_ = length;
    changed_.notify_all();
    changed_.wait(lock, [&] { return hashed_ == target_ || !error_.empty(); });
    if (!error_.empty()) {
      error = error_;
      return std::nullopt;
    }
  }
  stop();  // its reader goes with it: the file can be moved
  auto tag = hasher_.hex();
  if (!tag) error = "the archive's tag cannot be computed";
  return tag;
}

void FileTagger::run() {
  std::optional<platform::FileReader> file;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  std::unique_lock lock(mutex_);
  // Stopped, it drops what is left: the archive is given up or its tag is had.
  for (;;) {
    // After a read error it sleeps until stopped, as going on would leave a gap in the hashed
    // bytes.
    changed_.wait(lock, [&] { return stop_ || (hashed_ < target_ && error_.empty()); });
    if (stop_) return;
    const std::uint64_t at = hashed_;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), target_ - at));
    // Reading and hashing run unlocked so that settle() does not hold up the writer; a target
    // raised meanwhile is picked up next round.
    lock.unlock();
    std::string failure;
    // Opened once there is something to read: the writer has created the file by then.
    if (!file) {
      file = platform::FileReader::open(path_);
      // Unbuffered: a buffered read would keep bytes past those settled,
      // which the writer may still change, and give them out on a later read.
      if (file) std::setvbuf(file->handle(), nullptr, _IONBF, 0);
    }
    if (!file)
      failure = "cannot read " + platform::bytes_from_path(path_) + ": " + std::strerror(errno);
    else if (file->read_at(at, std::span<std::uint8_t>(buffer.data(), want)) != platform::ReadStatus::ok)
      failure = "cannot read " + platform::bytes_from_path(path_) + " back";
    else
      hasher_.update(platform::ByteSpan(buffer.data(), want));
    lock.lock();
    // Advanced only after the bytes are hashed, so finish() can rely on hashed_ == target_.
    if (failure.empty())
      hashed_ += want;
    else
      error_ = std::move(failure);
    changed_.notify_all();
  }
}

bool same_tag(std::string_view a, std::string_view b) {
  // Lengths are compared first because CRYPTO_memcmp reads the same count from both.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace talvo::study
