#pragma once
// The display forms of a header's day number and time code.
#include <cstdint>
#include <optional>
#include <string>

namespace talvo::sum {

struct DateForms {
  std::string date_time;  // "2005-03-14 10:23", the form RAW files show too
  std::string date;       // "2005-03-14"
  std::string time;       // "10:23"
  std::string simple;     // "14 Mar 05"
};

// Nothing when the codes name no date or time of day.
std::optional<DateForms> date_forms(std::uint32_t datecode, std::uint32_t timecode);

}  // namespace talvo::sum
