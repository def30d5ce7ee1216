// The text form of Clients.index; docs/client-index.md describes it.
#include <charconv>
#include <cstdio>

#include "clients/client_index.h"
#include "clients/client_record.h"

namespace talvo::clients {

namespace {

// The decoder compares this line as a whole, so a file with a different number is refused.
constexpr std::string_view kHeader = "TalvoClientIndex 1";
constexpr std::string_view kEnd = "end ";
// The order is part of the format: parse_classes refuses codes that come in another order, and
// encode_index writes an entry's classes as they stand.
constexpr std::string_view kClasses[] = {"SMR", "AT", "EXP"};

void put_escaped(std::string& out, std::string_view field) {
  // Tabs and newlines separate fields and lines, so they must not appear raw: a tab becomes \x09
  // and a backslash \x5C. The unsigned type keeps bytes from 0x80 up out of the control range, so
  // they pass unchanged.
  for (unsigned char c : field) {
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    // An escape takes four characters, and a backslash that starts anything else makes the field
    // invalid. For \x5C the digits give 5 * 16 + 12 = 92, the backslash.
    if (field.size() - i < 4 || field[i + 1] != 'x') return std::nullopt;
    int hi = hex_digit(field[i + 2]), lo = hex_digit(field[i + 3]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // The loop's own increment steps over the fourth character.
    i += 3;
  }
  return out;
}

// Empty parts are kept, so n separators give n + 1 parts and a line with empty fields still has
// four. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// The classes field: codes of the class table, in its order, each once.
std::optional<std::vector<std::string>> parse_classes(std::string_view field) {
  std::vector<std::string> out;
  // Splitting an empty field would give one empty code, which is not in the table.
  if (field.empty()) return out;
  std::size_t next = 0;  // classes must follow the table order
  for (std::string_view code : split(field, ' ')) {
    // The search resumes after the last match: "SMR EXP" finds 0, then 2, but "EXP SMR" starts its
    // second search at 3 and fails, as a repeated code does.
    std::size_t k = next;
    while (k < std::size(kClasses) && kClasses[k] != code) ++k;
    if (k == std::size(kClasses)) return std::nullopt;
    out.emplace_back(code);
    next = k + 1;
  }
  return out;
}

}  // namespace

std::string encode_index(const ClientIndex& index) {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [key, e] : index) {
    put_escaped(out, key);
    out += '\t';
    put_escaped(out, e.fullname);
    out += '\t';
    put_escaped(out, e.xguid);
    out += '\t';
    for (std::size_t i = 0; i < e.classes.size(); ++i) {
      if (i) out += ' ';
      out += e.classes[i];
    }
    out += '\n';
  }
  // The closing count lets decode_index notice lost or added lines.
  out += kEnd;
  out += std::to_string(index.size());
  out += '\n';
  return out;
}

std::optional<ClientIndex> decode_index(std::string_view text) {
  // A missing final newline marks a text that was cut short. It is removed so that the split
  // yields no empty last line.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string_view> lines = split(text, '\n');
  for (auto& line : lines) {  // tolerate line ends converted to CR LF
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  if (lines.size() < 2 || lines.front() != kHeader) return std::nullopt;
  std::string_view last = lines.back();
  if (!last.starts_with(kEnd)) return std::nullopt;
  std::size_t count = 0;
  std::string_view digits = last.substr(kEnd.size());
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The number must fill the rest of the line: "12x" leaves characters over, and a value too large
  // for the type sets ec.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  // The header and the end line are not entries, so five lines must carry the count 3.
  if (count != lines.size() - 2) return std::nullopt;

  ClientIndex index;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    auto fields = split(lines[i], '\t');
    if (fields.size() != 4) return std::nullopt;
    auto code = unescape(fields[0]);
    auto fullname = unescape(fields[1]);
    auto xguid = unescape(fields[2]);
    auto classes = parse_classes(fields[3]);
    if (!code || !fullname || !xguid || !classes || !is_safe_code_name(*code)) return std::nullopt;
    // The code is copied, not moved, because the emplace below needs it again as the key.
    ClientEntry entry{*code, std::move(*fullname), std::move(*xguid), std::move(*classes)};
    // A repeated code voids the whole index, as a single malformed line does, so callers get a
    // complete index or nothing.
    if (!index.emplace(*code, std::move(entry)).second) return std::nullopt;
  }
  return index;
}

}  // namespace talvo::clients
