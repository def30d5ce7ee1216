#pragma once
// Line-level helpers shared by the settings-file reader and writer.
#include <string>
#include <string_view>
#include <vector>

namespace talvo::settings::lines {

// Space, tab, line feed, carriage return, vertical tab, form feed.
bool is_space(char c);
std::string_view trim(std::string_view s);
std::string_view trim_right(std::string_view s);

// Splits at line feeds; a carriage return right before a line feed is not part
// of its line. A last line without a line feed counts as a line.
std::vector<std::string_view> split_lines(std::string_view text);

// Empty or blank, starting with "#" or ";", or whose first word is "rem" in
// any case starting in the first column.
bool is_comment_line(std::string_view line);

// The value an option line gives for the text after its ":" or "=": blanks
// around it dropped, an end-of-line comment (a ";" right after a blank) cut
// off, and two quotes standing alone read as an empty value. Continuation
// lines are taken as they stand (trimmed).
std::string option_value(std::string_view after_separator);

}  // namespace talvo::settings::lines
