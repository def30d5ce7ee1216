#include "platform/huge_pages.h"

#include <cstdint>

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace talvo::platform {

namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
}

#ifdef _WIN32

// Large pages on Windows need a privilege that the suite's users do not hold.
bool huge_pages_on_request() { return false; }
std::optional<HugeMapping> map_huge(std::size_t) { return std::nullopt; }
void unmap_huge(const HugeMapping&) {}

#else

bool huge_pages_on_request() {
#ifdef MADV_HUGEPAGE
  return true;
#else
  return false;
#endif
}

std::optional<HugeMapping> map_huge(std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes == 0 || bytes > SIZE_MAX - 2 * kHuge) return std::nullopt;
  const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  // One huge page more than needed, so that an aligned stretch fits.
  const std::size_t length = rounded + kHuge;
  void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return std::nullopt;
  const auto at = (reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) / kHuge * kHuge;
  void* data = reinterpret_cast<void*>(at);
  // Only a request: without huge pages the mapping is ordinary memory.
  (void)madvise(data, rounded, MADV_HUGEPAGE);
  return HugeMapping{data, base, length};
#else
  (void)bytes;
  return std::nullopt;
#endif
}

void unmap_huge(const HugeMapping& m) {
  if (m.base) munmap(m.base, m.length);
}

#endif

}  // namespace talvo::platform
