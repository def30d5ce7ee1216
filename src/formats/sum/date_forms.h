#pragma once
// The display forms of a header's day number and time code.
#include <cstdint>
#include <optional>
#include <string>

namespace talvo::sum {

struct DateForms {
  std::string date_time;  // "2005-03-14 10:23"
  std::string date;       // "2005-03-14"
  std::string time;       // "10:23"
  std::string simple;     // "14 Mar 05"
};

// Nothing when the day number lies outside the calendar's range or the time
// code is not a second of one day (0 to 86,399).
std::optional<DateForms> date_forms(std::int64_t datecode, std::int64_t timecode);

// " {mm:ss}" with the minutes right-aligned in at least two places.
std::string length_text(std::int64_t seconds);

}  // namespace talvo::sum
