#pragma once
// Day numbers of the proleptic Gregorian calendar, 1 January of year 1 being
// day 1, and small local-time helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::platform {

struct CivilDate {
  int year = 1;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// The valid range: 0001-01-01 (day 1) to 9999-12-31 (day 3652059).
inline constexpr std::int64_t kFirstDay = 1;
inline constexpr std::int64_t kLastDay = 3652059;

// Day number of a civil date; nothing for an invalid date or one out of range.
std::optional<std::int64_t> day_number(int year, unsigned month, unsigned day);
// Civil date of a day number; nothing outside [kFirstDay, kLastDay].
std::optional<CivilDate> civil_date(std::int64_t day);

bool is_leap_year(int year);
unsigned days_in_month(int year, unsigned month);

struct HoursMinutes {
  std::int64_t hours = 0;
  int minutes = 0;
  int seconds = 0;
};
// Seconds after midnight split into hours, minutes and seconds (hours may
// exceed 23; negative input is taken as 0).
HoursMinutes split_seconds(std::int64_t seconds);

// "Jan".."Dec" for 1..12; empty for anything else.
std::string_view month_abbrev(unsigned month);
// 1..12 for an English three-letter month name (any letter case), else 0.
unsigned month_from_abbrev(std::string_view name);

struct LocalTime {
  CivilDate date;
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 = Sunday
};
LocalTime local_now();

// The 24-character ctime form of local now, e.g. "Wed Dec 16 07:43:00 2026".
std::string ctime_text();
std::string ctime_text(const LocalTime& t);

}  // namespace talvo::platform
