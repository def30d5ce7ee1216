/*
 * Cuts settings text into lines and judges each one byte by byte, so that reader and writer share
 * one set of rules. The views returned point into the caller's text, which must outlive them;
 * option_value alone hands back a copy.
 */
#include "settings/line_rules.h"

#include "core/text.h"

namespace talvo::settings::lines {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_right(s);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, lf);
    // Just one carriage return goes: "a\r\r\n" gives "a\r", and a last line without a line feed
    // keeps its own.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool is_comment_line(std::string_view line) {
  // Must come first: front() below needs a non-empty line. An indented "# x" is no comment, so it
  // can continue a value.
  if (trim(line).empty()) return true;
  if (line.front() == '#' || line.front() == ';') return true;
  if (line.front() != 'r' && line.front() != 'R') return false;
  std::size_t end = 0;
  while (end < line.size() && !is_space(line[end])) ++end;
  return ascii_lower(line.substr(0, end)) == "rem";
}

std::string option_value(std::string_view after) {
  std::size_t start = 0;
  while (start < after.size() && is_space(after[start])) ++start;
  std::size_t end = after.size();
  // The character before the first one is the separator, never a blank.
  const auto semi = after.find(';', start);
  // Only the first semicolon is tested: "a ;b" gives "a", while "a;b ;c" stays whole.
  if (semi != std::string_view::npos && semi > 0 && (after[semi - 1] == ' ' || after[semi - 1] == '\t'))
    end = semi;
  const std::string_view v = trim(after.substr(start, end - start));
  return v == "\"\"" ? std::string() : std::string(v);
}

}  // namespace talvo::settings::lines
