#include "formats/sum/date_forms.h"

#include <cinttypes>
#include <cstdio>

#include "platform/calendar.h"

namespace talvo::sum {

std::optional<DateForms> date_forms(std::int64_t datecode, std::int64_t timecode) {
  if (timecode < 0 || timecode >= 86400) return std::nullopt;
  const auto civil = platform::civil_date(datecode);
  if (!civil) return std::nullopt;
  const auto hm = platform::split_seconds(timecode);
  char buf[64];
  DateForms f;
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", civil->year, civil->month, civil->day);
  f.date = buf;
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hm.hours), hm.minutes);
  f.time = buf;
  f.date_time = f.date + " " + f.time;
  std::snprintf(buf, sizeof buf, "%02u %s %02d", civil->day,
                std::string(platform::month_abbrev(civil->month)).c_str(), civil->year % 100);
  f.simple = buf;
  return f;
}

std::string length_text(std::int64_t seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, " {%2" PRId64 ":%02" PRId64 "}", seconds / 60, seconds % 60);
  return buf;
}

}  // namespace talvo::sum
