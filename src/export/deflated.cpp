#include "export/deflated.h"

#include <libdeflate.h>

#include <memory>

namespace talvo::study {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

constexpr int kStoredLevel = 0;      // stored blocks only
constexpr int kCompressedLevel = 6;  // plain copies: small files, worth a real effort

libdeflate_compressor* compressor(DeflateMode mode) {
  thread_local Compressor stored, compressed;
  Compressor& c = mode == DeflateMode::stored ? stored : compressed;
  if (!c) c.reset(libdeflate_alloc_compressor(mode == DeflateMode::stored ? kStoredLevel : kCompressedLevel));
  return c.get();
}

}  // namespace

std::optional<Deflated> deflate_bytes(platform::ByteSpan bytes, DeflateMode mode) {
  libdeflate_compressor* c = compressor(mode);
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
