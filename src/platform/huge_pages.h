#pragma once
// Memory mapped apart for a large buffer that is walked at random (a key
// derivation's table of 64 MB): on Linux backed by huge pages where the
// system gives them on request, so that filling it takes 32 page faults
// instead of 16,384. Hosts without it give nothing, and the caller takes
// ordinary memory.
#include <cstddef>
#include <optional>

namespace talvo::platform {

struct HugeMapping {
  void* data = nullptr;    // aligned to 2 MB
  void* base = nullptr;    // what the system mapped
  std::size_t length = 0;  // its length
};

// Whether this host maps huge pages on request at all.
bool huge_pages_on_request();

// At least `bytes` bytes, zero-filled; nothing when they cannot be mapped.
std::optional<HugeMapping> map_huge(std::size_t bytes);
void unmap_huge(const HugeMapping& m);

}  // namespace talvo::platform
