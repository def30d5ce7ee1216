#pragma once
// Small helpers for texts, which are byte strings throughout.
#include <cstddef>
#include <string>
#include <string_view>

namespace talvo {

// The pieces one after the other, in one allocation. Used in place of
// "text" + std::string(...): GCC 12 reports a false overlap (-Wrestrict) where
// that form is inlined into optimised code.
template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
  const std::string_view views[] = {std::string_view(pieces)...};
  std::size_t size = 0;
  for (const auto v : views) size += v.size();
  std::string out;
  out.reserve(size);
  for (const auto v : views) out += v;
  return out;
}

}  // namespace talvo
