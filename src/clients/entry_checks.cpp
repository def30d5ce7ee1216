/*
 * Decides what the client dialogs accept as a code name, date of birth, full name or sex code.
 * Apart from reading the data folder's names, the functions work on their arguments alone and keep
 * no state. A caller collects the taken names first, in lower case, and hands that same snapshot
 * to the live test and to the OK rule. The live test judges the text as it stands, while the OK
 * rule trims it first, so " Bob " fails the one and passes the other.
 */
#include "clients/entry_checks.h"

#include <algorithm>
#include <cstdint>

#include "clients/client_record.h"
#include "core/text.h"
#include "platform/folders.h"

namespace talvo::clients {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both collections hold lower-case names, so `lowered` must be lower case too: "Bob" would match
// nothing.
bool is_taken(const std::string& lowered, const TakenNames& taken) {
  return taken.folders.contains(lowered) ||
         std::find(taken.listed.begin(), taken.listed.end(), lowered) != taken.listed.end();
}

// A run of digits as a number; nothing for an empty run or one too long to
// be a date part (more than nine digits after leading zeros).
std::optional<std::int64_t> digits_value(std::string_view run) {
  if (run.empty()) return std::nullopt;
  std::size_t first = run.find_first_not_of('0');
  // Zeros alone are the number 0, not a failure: year "00" goes on to become 2000, while month or
  // day 0 falls to the range test.
  if (first == std::string_view::npos) return 0;
  if (run.size() - first > 9) return std::nullopt;
  std::int64_t v = 0;
  for (char c : run.substr(first)) v = v * 10 + (c - '0');
  return v;
}

bool is_leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

std::string trim_blanks(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

std::vector<std::string> existing_code_names(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  // Each line gives exactly one entry, even a blank one, so an index here is also a line number of
  // the shown list. check_code_name's scroll_line depends on that.
  for (const auto& line : lines)
    out.push_back(ascii_lower(trim_blanks(std::string_view(line).substr(0, 32))));
  return out;
}

std::set<std::string> data_folder_names(const Edict& edict) {
  std::set<std::string> out;
  for (const auto& entry : platform::list_folder(detail::data_path(edict)))
    if (entry.is_folder) out.insert(ascii_lower(entry.name));
  return out;
}

bool code_name_form_ok(std::string_view text) {
  if (text.empty() || text.size() > kMaxCodeName) return false;
  if (!is_ascii_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_ascii_letter(c) || is_digit(c) || c == '_' || c == '-'; });
}

CodeNameCheck check_code_name(std::string_view text, const TakenNames& taken) {
  CodeNameCheck out;
  if (!code_name_form_ok(text)) return out;
  const std::string lowered = ascii_lower(text);
  // The first listed name whose leading characters sort at or after the text;
  // the list is in case-insensitive order, so that is where the text would go.
  const auto& names = taken.listed;
  // With "adam", "bob" and "carl" listed, "bo" stops at index 1, and "dan" finds nothing and
  // scrolls to the last line.
  auto hit = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return std::string_view(name).substr(0, lowered.size()) >= lowered;
  });
  if (!names.empty())
    out.scroll_line = hit == names.end() ? names.size() - 1 : static_cast<std::size_t>(hit - names.begin());
  // A matching start does not take a name: "bo" stays valid beside "bob".
  out.valid = !(hit != names.end() && *hit == lowered) && !is_taken(lowered, taken);
  return out;
}

std::optional<std::string> accept_code_name(std::string_view text, const TakenNames& taken) {
  std::string code = trim_blanks(text);
  if (!code_name_form_ok(code) || is_taken(ascii_lower(code), taken)) return std::nullopt;
  return code;
}

bool is_valid_date(std::string_view text) {
  const std::string t = trim_blanks(text);
  std::int64_t parts[3];
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    // The last run reaches to the end of the text, so a third "/" as in "1/2/3/4" lands in it and
    // fails the digit test.
    std::size_t end = i < 2 ? t.find('/', at) : t.size();
    if (end == std::string::npos) return false;
    std::string_view run = std::string_view(t).substr(at, end - at);
    // An empty run, as in "3//1980", passes this test; digits_value turns it down.
    if (!std::all_of(run.begin(), run.end(), is_digit)) return false;
    auto v = digits_value(run);
    if (!v) return false;
    parts[i] = *v;
    at = end + 1;
  }
  auto [month, day, year] = parts;
  // The century must be settled before the leap test: "2/29/00" is 2000 and valid, "2/29/51" is
  // 1951 and not.
  if (year < 100) year += year <= 50 ? 2000 : 1900;
  // This also keeps the index into kDays within the table.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::int64_t days = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  return day <= days;
}

DateEntry classify_date_entry(std::string_view text) {
  if (is_valid_date(text)) return DateEntry::valid;
  // Empty text counts as partial, so the field can be cleared.
  bool plain = std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '/'; });
  return plain ? DateEntry::partial : DateEntry::refused;
}

std::string clip_full_name(std::string_view text) { return std::string(text.substr(0, kMaxFullName)); }

std::string_view sex_button_for(std::optional<std::string_view> code) {
  // A missing code equals neither letter and, like a lower-case "m", ends at "Unspecified".
  if (code == "M") return kSexButtons[0];
  if (code == "F") return kSexButtons[1];
  return kSexButtons[2];
}

std::string sex_code_of(std::string_view button) { return std::string(button.substr(0, 1)); }

}  // namespace talvo::clients
