#include "platform/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace talvo::platform;

// A mapping holds what was asked, zero-filled, at a huge page's boundary; a
// host without huge pages on request gives none.
TEST(HugePages, AMappingIsZeroFilledWritableAndAligned) {
  const auto m = map_huge(5u << 20);
  if (!huge_pages_on_request()) {
    EXPECT_FALSE(m);
    return;
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(m->data) % (2u << 20), 0u);
  auto* bytes = static_cast<unsigned char*>(m->data);
  for (std::size_t at : {std::size_t{0}, std::size_t{4095}, (std::size_t{5} << 20) - 1})
    EXPECT_EQ(bytes[at], 0) << at;
  std::memset(bytes, 0xa5, 5u << 20);
  EXPECT_EQ(bytes[(5u << 20) - 1], 0xa5);
  unmap_huge(*m);
  EXPECT_FALSE(map_huge(0));
  EXPECT_FALSE(map_huge(SIZE_MAX - 100));
}
