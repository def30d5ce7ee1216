#pragma once
// The checks behind the entry fields of the client creation and editing
// dialogs: code names, dates of birth, full names and sex codes. The dialogs
// only show what these decide.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"

namespace talvo::clients {

inline constexpr std::size_t kMaxCodeName = 31;
inline constexpr std::size_t kMaxFullName = 63;

// The text without white space at either end.
std::string trim_blanks(std::string_view text);

// The existing code names of a plain client list: each line's first 32
// characters, trimmed, in lower case, in list order.
std::vector<std::string> existing_code_names(const std::vector<std::string>& lines);

// Lower-cased names of every folder in the data folder, whatever the index
// says about them (sham folders, folders without a readable record).
std::set<std::string> data_folder_names(const Edict& edict);

// The names a new client may not take: those of the client list, and the
// folders of the data folder, so a new record never lands in another
// client's folder.
struct TakenNames {
  std::vector<std::string> listed;  // existing_code_names(), list order
  std::set<std::string> folders;    // data_folder_names()
};

// 1 to 31 ASCII letters, digits, "_" and "-", the first a letter. The text
// is taken as it stands: a blank anywhere fails.
bool code_name_form_ok(std::string_view text);

struct CodeNameCheck {
  bool valid = false;
  // The list line to scroll to; set once the text passes the form rules.
  std::optional<std::size_t> scroll_line;
};

// The live test run after every change of the code name field.
CodeNameCheck check_code_name(std::string_view text, const TakenNames& taken);

// The OK rule: the trimmed text when it has the form of a code name and no
// existing client or folder has that name ignoring case; otherwise nothing.
std::optional<std::string> accept_code_name(std::string_view text, const TakenNames& taken);

// Month/day/year in three runs of digits separated by "/" (blanks at the
// ends ignored) naming a real date. A year below 100 is 2000 + year when it
// is 50 or less, else 1900 + year.
bool is_valid_date(std::string_view text);

enum class DateEntry {
  valid,    // a valid date: normal background
  partial,  // only digits and "/" but no valid date yet: error background
  refused,  // any other text: the change is not taken
};
DateEntry classify_date_entry(std::string_view text);

// The full name as stored: its first 63 characters.
std::string clip_full_name(std::string_view text);

// Sex codes and the buttons that stand for them.
inline constexpr std::string_view kSexButtons[] = {"Male", "Female", "Unspecified"};
// The button to start on: "Male" for "M", "Female" for "F", else "Unspecified".
std::string_view sex_button_for(std::optional<std::string_view> code);
// The code of a button: its first letter.
std::string sex_code_of(std::string_view button);

}  // namespace talvo::clients
