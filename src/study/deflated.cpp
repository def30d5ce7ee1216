#include "study/deflated.h"

#include <libdeflate.h>

#include <memory>
#include <mutex>
#include <vector>

namespace talvo::study {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

constexpr int kStoredLevel = 0;      // stored blocks only
constexpr int kCompressedLevel = 6;  // plain copies: small files, worth a real effort

// Compressors are reused across calls and threads through a small pool rather
// than kept per thread: a thread_local with a destructor crashes at thread exit
// in the Windows build (mingw-w64's emulated TLS frees the slot before the
// destructor runs).
class CompressorPool {
 public:
  Compressor take(DeflateMode mode) {
    {
      std::lock_guard lock(mutex_);
      auto& idle = idle_[index(mode)];
      if (!idle.empty()) {
        Compressor c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    return Compressor(
        libdeflate_alloc_compressor(mode == DeflateMode::stored ? kStoredLevel : kCompressedLevel));
  }
  void give(DeflateMode mode, Compressor c) {
    std::lock_guard lock(mutex_);
    idle_[index(mode)].push_back(std::move(c));
  }

 private:
  static std::size_t index(DeflateMode mode) { return mode == DeflateMode::stored ? 0 : 1; }
  std::mutex mutex_;
  std::vector<Compressor> idle_[2];
};

CompressorPool& pool() {
  static CompressorPool p;
  return p;
}

// A compressor borrowed from the pool for one call.
class Lease {
 public:
  explicit Lease(DeflateMode mode) : mode_(mode), c_(pool().take(mode)) {}
  ~Lease() {
    if (c_) pool().give(mode_, std::move(c_));
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  libdeflate_compressor* get() const { return c_.get(); }

 private:
  DeflateMode mode_;
  Compressor c_;
};

}  // namespace

std::optional<Deflated> deflate_bytes(platform::ByteSpan bytes, DeflateMode mode) {
  const Lease lease(mode);
  libdeflate_compressor* c = lease.get();
  if (!c) return std::nullopt;
  Deflated out;
  out.size = bytes.size();
  out.crc = libdeflate_crc32(0, bytes.data(), bytes.size());
  out.data.resize(libdeflate_deflate_compress_bound(c, bytes.size()));
  const std::size_t n =
      libdeflate_deflate_compress(c, bytes.data(), bytes.size(), out.data.data(), out.data.size());
  // The bound always suffices; 0 would mean a broken library.
  if (n == 0) return std::nullopt;
  out.data.resize(n);
  // Compressed data may be far smaller than the bound; stored data never is,
  // and a copy of it would cost as much as the deflating.
  if (out.data.capacity() - n > n / 8) out.data.shrink_to_fit();
  return out;
}

}  // namespace talvo::study
