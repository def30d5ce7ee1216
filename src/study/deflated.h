#pragma once
// Whole-buffer deflate for archive entries, with the CRC-32 of the bytes.
#include <cstdint>
#include <optional>

#include "platform/bytes.h"

namespace talvo::study {

// Enciphered bytes do not compress: they go into stored deflate blocks, which
// costs little more than a copy. Everything else is compressed for real.
enum class DeflateMode { stored, compressed };

struct Deflated {
  platform::Bytes data;   // a raw deflate stream
  std::uint32_t crc = 0;  // of the bytes before deflating
  std::uint64_t size = 0;
};

// Nothing only when memory for the compressor runs out. Safe to call from
// several threads at once (each thread keeps compressors of its own).
std::optional<Deflated> deflate_bytes(platform::ByteSpan bytes, DeflateMode mode);

}  // namespace talvo::study
