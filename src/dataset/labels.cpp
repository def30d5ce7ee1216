/*
 * Makes the labels, times, table cells and numbers that the dataset's names and tables are written
 * with. The functions keep no state and do not fail: input that does not fit is dropped, replaced
 * or given as "n/a". Text takes one of two ways into a cell, by its encoding, and the UTF-8 way
 * falls back on the Latin-1 one for single bytes.
 */
#include "dataset/labels.h"

#include <cstdio>

#include "platform/calendar.h"

namespace talvo::dataset {

namespace {
// Written out as ranges, because std::isalnum depends on the locale.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

std::string label_of(std::string_view text) {
  std::string out;
  for (char c : text)
    if (is_alnum(c)) out += c;
  return out;
}

std::string task_label(std::string_view protocol) {
  std::string t = label_of(protocol);
  return t.empty() ? "other" : t;
}

std::string acq_time_text(std::int64_t start) {
  const auto day = platform::civil_date(start / 86400);
  const std::int64_t second = start % 86400;
  // A negative start would leave a negative remainder for the clock, so it is refused before the
  // text is made. As an example, 90061 is day 1 and second 3661, which is 01:01:01.
  if (start < 0 || !day || day->year < 1 || day->year > 9999) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", day->year, day->month, day->day,
                static_cast<int>(second / 3600), static_cast<int>(second / 60 % 60),
                static_cast<int>(second % 60));
  return text;
}

std::string cell_text(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xe9 becomes 0xc3
      // 0xa9.
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

namespace {
// The length of the valid UTF-8 sequence at `at` (at least two bytes), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 lie past the last code
  // point, so neither counts as a start.
  const auto c = static_cast<unsigned char>(text[at]);
  const std::size_t length = c >= 0xc2 && c <= 0xdf   ? 2
                             : c >= 0xe0 && c <= 0xef ? 3
                             : c >= 0xf0 && c <= 0xf4 ? 4
                                                      : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k)
    if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f) || (c == 0xf0 && second < 0x90) ||
      (c == 0xf4 && second > 0x8f))
    return 0;  // overlong, surrogate, or past U+10FFFF
  return length;
}
}  // namespace

std::string utf8_cell(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[at]);
    if (c < 0x80) {
      out += c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c);
      ++at;
    } else if (const std::size_t n = utf8_sequence(utf8, at)) {
      out.append(utf8.substr(at, n));
      at += n;
    } else {
      // Just one byte is taken, so that a valid sequence right after it is still found.
      out += cell_text(utf8.substr(at, 1));
      ++at;
    }
  }
  return out;
}

std::string number_text(double value) {
  char text[40];
  // From 10000000000 on, %g changes to the exponent form, "1e+10".
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace talvo::dataset
