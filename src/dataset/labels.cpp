#include "dataset/labels.h"

#include <cstdio>

#include "platform/calendar.h"

namespace talvo::dataset {

namespace {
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
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace talvo::dataset
