/*
 * Cleans a fixed-width text field in an order that matters: NULs turn into blanks first, so the
 * trim also removes NUL padding. "AB\0C\0\0" becomes "AB C", and a field of only blanks becomes
 * empty.
 */
#include "formats/sum/text_field.h"

namespace talvo::sum {

std::string nonull(platform::ByteSpan field) {
  if (!field.empty() && field[0] > 127) return {};
  std::string s(field.begin(), field.end());
  for (char& c : s)
    if (c == '\0') c = ' ';
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::string nonull(std::string_view field) { return nonull(platform::as_bytes(field)); }

}  // namespace talvo::sum
