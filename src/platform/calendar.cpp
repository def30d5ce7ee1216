/*
 * Turns civil dates into day numbers and back by shifting the chrono library's count of days since
 * 1970 by a fixed constant, and formats local time as ctime text. Both directions are limited to
 * the years 1 to 9999, so a number that day_number returns is accepted by civil_date. Invalid
 * input comes back as an empty optional, a zero or an empty view. Only local_now reads the clock;
 * the other functions depend on their arguments alone.
 */
#include "platform/calendar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/text.h"

namespace talvo::platform {

namespace {
using namespace std::chrono;
// sys_days counts from 1970-01-01, which is day 719163 here.
constexpr std::int64_t kEpochDay = 719163;
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}  // namespace

bool is_leap_year(int year) { return std::chrono::year(year).is_leap(); }

unsigned days_in_month(int year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  return static_cast<unsigned>(
      year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month))).day());
}

std::optional<std::int64_t> day_number(int year, unsigned month, unsigned d) {
  if (year < 1 || year > 9999) return std::nullopt;
  year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(d)};
  // ok() rejects days such as 29 February 2023, which sys_days would otherwise roll over into
  // March.
  if (!ymd.ok()) return std::nullopt;
  return static_cast<std::int64_t>(sys_days(ymd).time_since_epoch().count()) + kEpochDay;
}

std::optional<CivilDate> civil_date(std::int64_t n) {
  // Checked before the conversion, so the year stays in chrono's range. Day 719164 becomes
  // 1970-01-02.
  if (n < kFirstDay || n > kLastDay) return std::nullopt;
  year_month_day ymd{sys_days(days(n - kEpochDay))};
  return CivilDate{static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day())};
}

HoursMinutes split_seconds(std::int64_t s) {
  if (s < 0) s = 0;
  // For example, 93784 seconds give 26 hours, 3 minutes and 4 seconds.
  return {s / 3600, static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60)};
}

std::string_view month_abbrev(unsigned month) {
  if (month < 1 || month > 12) return {};
  return kMonths[month - 1];
}

unsigned month_from_abbrev(std::string_view name) {
  // The loop below reads exactly three characters, so other lengths must leave here.
  if (name.size() != 3) return 0;
  for (unsigned i = 0; i < 12; ++i) {
    bool same = true;
    for (std::size_t k = 0; k < 3; ++k) same = same && ascii_lower(name[k]) == ascii_lower(kMonths[i][k]);
    if (same) return i + 1;
  }
  return 0;
}

LocalTime local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  LocalTime t;
  t.date = {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  return t;
}

std::string ctime_text(const LocalTime& t) {
  char buf[64];
  // The %3u pads the day to keep the text at 24 characters for four-digit years: day 5 gives "Dec
  // 5".
  std::snprintf(buf, sizeof buf, "%.3s %.3s%3u %02d:%02d:%02d %d",
                kWeekdays[static_cast<std::size_t>(std::clamp(t.weekday, 0, 6))].data(),
                month_abbrev(t.date.month).empty() ? "???" : month_abbrev(t.date.month).data(), t.date.day,
                t.hour, t.minute, t.second, t.date.year);
  return buf;
}

std::string ctime_text() { return ctime_text(local_now()); }

}  // namespace talvo::platform
