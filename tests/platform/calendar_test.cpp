/*
 * Checks calendar conversions against fixed dates in both directions, and the refusal of dates and
 * day numbers out of range.
 */
#include "platform/calendar.h"

#include <gtest/gtest.h>

using namespace talvo::platform;

TEST(Calendar, DayNumbersAndBack) {
  struct Case {
    int y;
    unsigned m, d;
    std::int64_t n;
  } cases[] = {{1, 1, 1, 1}, {1970, 1, 1, 719163}, {2014, 6, 30, 735414}, {2000, 2, 29, 730179},
               {9999, 12, 31, kLastDay}};
  for (const auto& c : cases) {
    EXPECT_EQ(day_number(c.y, c.m, c.d), c.n) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(civil_date(c.n), (CivilDate{c.y, c.m, c.d}));
  }
  // 1900 divides by 100 but not by 400, so it has no 29 February, while 2000 has one.
  EXPECT_FALSE(day_number(1900, 2, 29));
  EXPECT_FALSE(day_number(2000, 13, 1));
  EXPECT_FALSE(day_number(0, 1, 1));
  EXPECT_FALSE(civil_date(0));
  // Day numbers run from 1, for 1 January of year 1, to kLastDay; one step beyond either end gives
  // no date.
  EXPECT_FALSE(civil_date(kLastDay + 1));
}

TEST(Calendar, SmallHelpers) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(month_abbrev(12), "Dec");
  EXPECT_EQ(month_abbrev(13), "");
  EXPECT_EQ(month_from_abbrev("mar"), 3u);
  EXPECT_EQ(month_from_abbrev("Unk"), 0u);
  auto hm = split_seconds(3 * 3600 + 7 * 60 + 5);
  EXPECT_EQ(hm.hours, 3);
  EXPECT_EQ(hm.minutes, 7);
  EXPECT_EQ(hm.seconds, 5);
}

TEST(Calendar, CtimeTextHasTheFixedForm) {
  LocalTime t;
  t.date = {2026, 12, 6};
  t.hour = 7;
  t.minute = 3;
  t.second = 9;
  t.weekday = 0;
  // A day below 10 is padded with a blank, which keeps the text at 24 characters.
  EXPECT_EQ(ctime_text(t), "Sun Dec  6 07:03:09 2026");
  EXPECT_EQ(ctime_text().size(), 24u);
}
