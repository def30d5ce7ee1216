/*
 * Cuts short texts into pieces and turns them into numbers, giving no value unless the whole
 * trimmed text is a number. The results of trim and split are views into the caller's text, which
 * must outlive them.
 */
#pragma once
// Whole numbers and reals read from short texts (dates, row numbers).
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::raw::detail {

// Only spaces and tabs go; a line break stays and makes the number readers refuse the text.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal whole number with an optional sign and blanks around it.
inline std::optional<std::int64_t> whole_number(std::string_view s) {
  s = trim(s);
  // from_chars does not accept a leading plus sign, so it is removed here.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Refuses leftovers such as "12x" as well as values beyond 64 bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Exponents are read too, so "1e3" gives 1000; from_chars also accepts "inf" and "nan", which
// callers may need to rule out.
inline std::optional<double> real_number(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept: "a,,b" gives three parts, "a," gives two, and an empty text gives one
// empty part.
inline std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace talvo::raw::detail
