#pragma once
// Whole-buffer deflate for archive entries, with the CRC-32 of the bytes.
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace talvo::study {

// Enciphered bytes do not compress: they go into stored deflate blocks, which
// costs little more than a copy. Everything else is compressed for real.
enum class DeflateMode { stored, compressed };

// Leaves the elements a vector grows by as the memory holds them: for byte
// buffers written over at once (a file read into one, a deflate stream),
// where zero-filling megabytes first would be wasted work.
template <class T>
struct LeaveUnset : std::allocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>);
  template <class U>
  struct rebind {
    using other = LeaveUnset<U>;
  };
  LeaveUnset() = default;
  template <class U>
  LeaveUnset(const LeaveUnset<U>&) noexcept {}
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};
using UnsetBytes = std::vector<std::uint8_t, LeaveUnset<std::uint8_t>>;

struct Deflated {
  UnsetBytes data;        // a raw deflate stream
  std::uint32_t crc = 0;  // of the bytes before deflating
  std::uint64_t size = 0;
};

// Nothing only when memory for the compressor runs out. Safe to call from
// several threads at once (each thread keeps compressors of its own).
std::optional<Deflated> deflate_bytes(platform::ByteSpan bytes, DeflateMode mode);

}  // namespace talvo::study
