#pragma once
// Small helpers for texts, which are byte strings throughout.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvo {

// Letter case of the ASCII letters A-Z and a-z only: any other byte (Latin-1,
// the ANSI code page) stays as it is, whatever the locale (the window
// programs run under the user's).
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);

// The bytes as lower-case hex digits, two per byte.
std::string lower_hex(const unsigned char* bytes, std::size_t size);

// The pieces one after the other, in one allocation. Used in place of
// "text" + std::string(...): GCC 12 reports a false overlap (-Wrestrict) where
// that form is inlined into optimised code.
template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
  const std::array<std::string_view, sizeof...(Pieces)> views{std::string_view(pieces)...};
  std::size_t size = 0;
  for (const auto v : views) size += v.size();
  std::string out;
  out.reserve(size);
  for (const auto v : views) out += v;
  return out;
}

}  // namespace talvo
