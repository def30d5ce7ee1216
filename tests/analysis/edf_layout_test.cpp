/*
 * Checks the two calculations an EDF export rests on, without writing a file: how long a record
 * lasts and how many samples each channel puts in it, and which physical range and unit a scale
 * factor gets.
 */
#include "analysis/edf_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvo::analysis {
namespace {

TEST(RecordLayout, EveryChannelGetsWholeSamplesInWholeDurationUnits) {
  struct Row {
    std::uint16_t rate;
    std::vector<unsigned> subsets;
    std::int64_t ticks;  // 0: no layout
    std::int64_t units;
    std::vector<int> samples;
  };
  // With rate 256 and divisor 3, 240 ticks last 0.9375 s, or 93750 units, and hold 80 samples.
  const Row rows[] = {
      {256, {1, 1}, 256, 100000, {256, 256}},
      {256, {1, 2}, 256, 100000, {256, 128}},
      {256, {3}, 240, 93750, {80}},  // 3 divides 255 ticks, but 255 / 256 s is no whole unit
      {250, {1, 3}, 249, 99600, {249, 83}},
      {1000, {7}, 994, 99400, {142}},
      {1, {1}, 1, 100000, {1}},
      {3, {2}, 6, 200000, {3}},  // longer than a second: 2 / 3 s is no whole unit
      {7, {1}, 7, 100000, {7}},
      {0, {1}, 0, 0, {}},        // no clock
      {256, {0}, 0, 0, {}},      // a rate divisor of 0
      {65521, {251}, 0, 0, {}},  // a prime rate: 65521 * 251 ticks last 251 s
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.rate << " / " << ::testing::PrintToString(row.subsets));
    const auto l = record_layout(row.rate, row.subsets);
    if (row.ticks == 0) {
      EXPECT_FALSE(l);
      continue;
    }
    ASSERT_TRUE(l);
    EXPECT_EQ(l->ticks, row.ticks);
    EXPECT_EQ(l->samples, row.samples);
    EXPECT_EQ(l->duration_units, row.units);
    // Multiplied out in integers, so the duration must match the ticks exactly, with no rounding
    // to hide a drift.
    EXPECT_EQ(l->duration_units * row.rate, l->ticks * kDurationUnitsPerSecond);
  }
}

TEST(PhysicalRange, DigitalExtremesMapOntoTheScaledRangeInAUnitThatKeepsItsDigits) {
  struct Row {
    double sf;
    const char* unit;  // nullptr: no range
    double per_microvolt;
  };
  // EDF gives each limit 8 characters: at 300 the minimum is -9830400 and fits, at 400 it would be
  // -13107200, so the unit becomes mV. A negative factor makes the minimum larger than the
  // maximum.
  const Row rows[] = {
      {0.06904, "uV", 1},  {1.0, "uV", 1},         {-0.25, "uV", 1},    {300.0, "uV", 1},
      {400.0, "mV", 1e-3}, {5e6, "V", 1e-6},       {1e-5, "nV", 1e3},   {0.0, nullptr, 0},
      {NAN, nullptr, 0},   {INFINITY, nullptr, 0}, {1e-12, nullptr, 0}, {1e12, nullptr, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sf);
    const auto r = physical_range(row.sf);
    if (!row.unit) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->unit, row.unit);
    EXPECT_DOUBLE_EQ(r->minimum, -32768 * row.sf * row.per_microvolt);
    EXPECT_DOUBLE_EQ(r->maximum, 32767 * row.sf * row.per_microvolt);
  }
}

}  // namespace
}  // namespace talvo::analysis
