#pragma once
// The names a dataset gives to what the archives hold: labels as the dataset
// layout allows them (ASCII letters and digits only), times as acq_time
// texts, and texts made fit for its UTF-8 tables.
#include <cstdint>
#include <string>
#include <string_view>

namespace talvo::dataset {

// `text` with every byte that is no ASCII letter or digit removed.
std::string label_of(std::string_view text);

// The task label of a protocol folder ("SMR", "AT", "EXP"); files that lay
// in no protocol folder get "other".
std::string task_label(std::string_view protocol);

// A start time as the files hold it: day number (1 January of year 1 is
// day 1) and seconds after midnight, as seconds since that day's start.
inline std::int64_t start_seconds(std::uint32_t datecode, std::uint32_t timecode) {
  return static_cast<std::int64_t>(datecode) * 86400 + timecode;
}
// "YYYY-MM-DDThh:mm:ss", or "n/a" for a time outside the calendar.
std::string acq_time_text(std::int64_t start);

// Latin-1 bytes as UTF-8, with tabs and line breaks (and every other
// control byte) as blanks, so that the text stays within one table cell.
std::string cell_text(std::string_view latin1);

// A text already in UTF-8 (an EDF+ annotation, a name given on the command
// line) as a table cell: kept as it is, control bytes as blanks; a byte that
// starts no valid UTF-8 sequence is taken as Latin-1.
std::string utf8_cell(std::string_view utf8);

// A number as a table or sidecar gives it: at most ten significant digits,
// no trailing zeros ("256", "83.33333333", "0.5").
std::string number_text(double value);

}  // namespace talvo::dataset
