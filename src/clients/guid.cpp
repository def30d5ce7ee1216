#include "clients/guid.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/guid_source.h"

namespace talvo::clients {

namespace {

// A hexadecimal digit's value, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A symbol's value in the compact alphabet, or -1. Lower-case letters count
// as their upper-case symbols.
int symbol_value(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const auto pos = kConversion.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

constexpr std::size_t kGroups = 4;
constexpr std::size_t kDigitsPerGroup = 10;  // 40 bits as hexadecimal digits
constexpr std::size_t kSymbolsPerGroup = 8;  // 40 bits as 5-bit symbols
constexpr std::size_t kCompactLength = 26;

}  // namespace

std::string getGUID() { return platform::new_guid_braced(); }

std::optional<std::string> xconvert(std::string_view guid) {
  std::string digits;
  for (char c : guid)
    if (hex_value(c) >= 0) digits.push_back(c);
  digits.append(8, '0');

  std::string symbols;
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t start = g * kDigitsPerGroup;
    if (start >= digits.size()) return std::nullopt;  // an empty group
    const std::size_t end = std::min(digits.size(), start + kDigitsPerGroup);
    std::uint64_t number = 0;
    for (std::size_t i = start; i < end; ++i)
      number = number * 16 + static_cast<unsigned>(hex_value(digits[i]));
    for (int shift = 35; shift >= 0; shift -= 5) symbols.push_back(kConversion[(number >> shift) & 31]);
  }
  symbols.resize(kCompactLength);
  return symbols;
}

std::string convertx(std::string_view compact) {
  // Anything outside the alphabet counts as "0"; missing symbols are zeros,
  // surplus ones are ignored.
  std::array<int, kGroups * kSymbolsPerGroup> values{};
  for (std::size_t i = 0; i < compact.size() && i < kCompactLength; ++i)
    values[i] = std::max(symbol_value(compact[i]), 0);

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string digits;
  for (std::size_t g = 0; g < kGroups; ++g) {
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < kSymbolsPerGroup; ++i)
      number = number * 32 + static_cast<unsigned>(values[g * kSymbolsPerGroup + i]);
    for (int shift = 36; shift >= 0; shift -= 4) digits.push_back(kHex[(number >> shift) & 15]);
  }
  // Written piece by piece: "{" + std::string&& trips a false -Wrestrict
  // warning of GCC 12 in optimised builds.
  std::string braced = "{";
  std::size_t from = 0;
  for (std::size_t length : {8, 4, 4, 4, 12}) {
    if (from > 0) braced.push_back('-');
    braced.append(digits, from, length);
    from += length;
  }
  braced.push_back('}');
  return braced;
}

bool is_compact_guid(std::string_view text) {
  if (text.size() != kCompactLength) return false;
  for (char c : text)
    if (kConversion.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace talvo::clients
