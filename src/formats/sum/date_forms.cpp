/*
 * Builds the display strings of a header's date and time codes; date and time are cut from the one
 * combined text, so they agree with it.
 */
#include "formats/sum/date_forms.h"

#include <cstdio>

#include "formats/raw/header.h"
#include "platform/calendar.h"

namespace talvo::sum {

std::optional<DateForms> date_forms(std::uint32_t datecode, std::uint32_t timecode) {
  auto text = raw::date_text(datecode, timecode);
  const auto civil = platform::civil_date(datecode);
  if (!text || !civil) return std::nullopt;
  DateForms f;
  f.date_time = *text;
  // The date fills indexes 0 to 9 and a blank index 10.
  f.date = text->substr(0, 10);
  f.time = text->substr(11);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u %s %02d", civil->day,
                std::string(platform::month_abbrev(civil->month)).c_str(), civil->year % 100);
  f.simple = buf;
  return f;
}

}  // namespace talvo::sum
