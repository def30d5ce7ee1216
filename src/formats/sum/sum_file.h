/*
 * Holds the limits and the plain aggregate for one loaded session. The members carry defaults, so
 * a fresh SumFile is already usable as an empty session, and the series, periods and events are
 * owned by value in vectors.
 */
#pragma once
// The session record that a load of a SUM file fills.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/sum/records.h"

namespace talvo::sum {

inline constexpr int HOLD_TIME = 10;  // seconds within which events of one type collapse
inline constexpr std::size_t kPeriodLimit = 128;
inline constexpr int kLastPeriodEnd = 5398;
inline constexpr int kLastPeriodStart = 5396;
inline constexpr std::size_t kShortestFile = 3;  // seconds of DATA

struct SumFile {
  std::string fname;
  int version = 0;
  std::string uname;
  std::string ucode;
  std::uint32_t datecode = 0;
  std::uint32_t timecode = 0;
  std::string datestring;
  std::string timestring;
  std::string simpledate;
  std::string formatstring = "CCIRI";
  int number_periods = 0;
  int number_seconds = 0;
  int number_streams = 0;
  int number_lowpass = 0;
  std::vector<DataSeg> seg;
  std::vector<Per> per;
  std::vector<std::string> sitelist = {"Unknown"};
  std::vector<DataSeg> pct;
  std::vector<DataSeg> avg;
  std::vector<DataSeg> periph;
  // A period event refers to its period by position, so reordering or erasing periods would leave
  // these events pointing at the wrong one.
  std::vector<EventSeg> events;
  std::vector<MiscEntry> misc;
  int has_total_in_percent = 0;
  int lcode = 0;
  std::string gameid;
  std::vector<DataSeg> zscore;
  int zscore_kind = 0;
  int number_periph = 0;
  std::array<double, 20> multiplier = ones();

  // A braced array initialiser would zero the elements it does not list, so fill() gives all 20
  // the neutral factor 1.0.
  static std::array<double, 20> ones() {
    std::array<double, 20> a;
    a.fill(1.0);
    return a;
  }
};

}  // namespace talvo::sum
