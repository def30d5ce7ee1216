/*
 * Splits a font description into a family and an optional trailing size, then applies what it
 * found to a copy of the fallback font. A part that is absent keeps the fallback's value.
 */
#include "ui/text.h"

#include <cctype>

namespace talvo::ui {

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A size word: points, or pixels when negative. 0 when it is not a size.
int size_word(std::string_view w) {
  bool negative = !w.empty() && w.front() == '-';
  if (negative) w.remove_prefix(1);
  // At most four digits after the sign, so the value stays within 9999 and cannot overflow.
  if (w.empty() || w.size() > 4) return 0;
  int v = 0;
  for (char c : w) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}
}  // namespace

QFont font_from_text(std::string_view d, const QFont& fallback) {
  d = trim(d);
  if (d.empty()) return fallback;
  std::string_view family = d;
  int size = 0;
  if (d.front() == '{') {
    auto close = d.find('}');
    if (close == std::string_view::npos) return fallback;
    family = trim(d.substr(1, close - 1));
    size = size_word(trim(d.substr(close + 1)));
  } else if (auto sp = d.find_last_of(" \t"); sp != std::string_view::npos) {
    // "Courier New 11" splits at the last blank into "Courier New" and 11; in "Courier New" the
    // last word is no size, so the whole text stays the family.
    if (int s = size_word(d.substr(sp + 1)); s != 0) {
      family = trim(d.substr(0, sp));
      size = s;
    }
  } else if (int s = size_word(d); s != 0) {
    family = {};
    size = s;
  }
  QFont f = fallback;
  if (!family.empty()) f.setFamily(latin1(family));
  if (size > 0) f.setPointSize(size);
  if (size < 0) f.setPixelSize(-size);
  return f;
}

}  // namespace talvo::ui
