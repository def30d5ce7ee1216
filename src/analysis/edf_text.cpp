#include "analysis/edf_text.h"

namespace talvo::analysis {

namespace {

bool is_control(unsigned char c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

std::string utf8_text(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (is_control(c)) {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string utf8_prefix(std::string_view utf8, std::size_t limit) {
  if (utf8.size() <= limit) return std::string(utf8);
  std::size_t end = limit;
  // Back to the first byte of the character that the limit cuts (a byte
  // 10xxxxxx continues a character).
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return std::string(utf8.substr(0, end));
}

std::string ascii_text(std::string_view latin1) {
  // U+00C0 to U+00FF without their accents.
  static constexpr std::string_view kFolded =
      "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c >= 0x20 && c < 0x7F)
      out += static_cast<char>(c);
    else if (is_control(c) || c == 0xA0)
      out += ' ';
    else if (c >= 0xC0)
      out += kFolded[c - 0xC0];
    else if (c == 0xB5)
      out += 'u';  // micro sign
    else
      out += '.';
  }
  return out;
}

}  // namespace talvo::analysis
