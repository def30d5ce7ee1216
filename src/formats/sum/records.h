#pragma once
// The block type codes of a SUM file and the records their payloads become.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::sum {

inline constexpr int SUM_DATA = 0;
inline constexpr int SUM_THRESH = 1;
inline constexpr int SUM_AVERAGE = 2;
inline constexpr int SUM_PERCENT = 3;
inline constexpr int SUM_FREQ = 4;
inline constexpr int SUM_SCALE = 5;
inline constexpr int SUM_SITE = 6;
inline constexpr int SUM_PERIOD = 7;
inline constexpr int SUM_MODE = 8;
inline constexpr int SUM_MARK = 9;
inline constexpr int SUM_PERIPH = 10;
inline constexpr int SUM_ZSCORE = 11;
// The embedded control record: the MARK code with bit 8 set.
inline constexpr int SUM_MISC = SUM_MARK | 0x100;

inline constexpr std::array<std::string_view, 12> NAMES = {"DATA   ", "THRESH ", "AVERAGE", "PERCENT",
                                                           "FREQ   ", "SCALE  ", "SITE   ", "PERIOD ",
                                                           "MODE   ", "MARK   ", "PERIPH",  "ZSCORE"};

// The NAMES entry of a code; empty for a code without one.
std::string_view type_name(int code);

// Per-second series stop after this many records per block (90 minutes).
inline constexpr std::size_t kMaxRecordsPerBlock = 5400;

// A run of per-second records, each `width` signed 16-bit values, stored one
// after the other in `values`.
struct DataSeg {
  int start = 0;
  int end = 0;  // start + records - 1
  int type = -1;
  int width = 0;
  std::vector<std::int16_t> values;
  std::optional<int> kindcode;  // z-score segments only
  // The blocks merged into this segment (combine_possible_segments): each
  // block's own first second and where its records begin here. Records that
  // the merge repeated to fill a gap belong to no block.
  struct Part {
    int start = 0;
    std::size_t first = 0;
    std::size_t records = 0;
  };
  std::vector<Part> parts;

  std::size_t records() const { return width > 0 ? values.size() / static_cast<std::size_t>(width) : 0; }
  std::span<const std::int16_t> record(std::size_t i) const {
    return std::span<const std::int16_t>(values).subspan(i * static_cast<std::size_t>(width),
                                                         static_cast<std::size_t>(width));
  }
};

struct EventSeg {
  explicit EventSeg(int type = 0, int start = 0);

  int start = 0;
  int type = 0;
  std::string type_name;  // the NAMES entry; "BEGIN" or "END" for period events
  std::vector<double> thresh;
  // Sixteen values for a MODE block; nothing for the MODE event of a SITE block.
  std::optional<std::vector<std::int8_t>> reward_directions = std::vector<std::int8_t>{};
  std::optional<std::string> feedbackmode;
  std::string markdata;
  std::vector<std::pair<double, double>> freq;
  std::vector<int> scale;
  std::vector<std::string> sites;
  // Period events: the place of their period in the session's period list;
  // END events also carry its overall reward.
  std::optional<std::size_t> period;
  int overall_reward = 0;
};

struct Per {
  int start = 0;
  int end = 0;  // start + delta_time - 1
  int delta_time = 0;
  int delta_score = 0;
  int period_number = 0;
  int overall_reward = 0;
  std::string gameused;
  std::vector<std::array<double, 5>> xdata;  // four bands, version 110 on
  std::vector<std::string> sitelist = {"Unknown"};
  std::vector<std::string> freqtext;
  std::vector<double> ampl;
  std::vector<double> thresh;
  std::vector<double> percent;
};

// The embedded control record: its code, its value and its text as raw bytes.
struct MiscEntry {
  int code = 0;
  std::uint32_t value = 0;
  std::string text;
  int second = 0;  // its block's
  bool operator==(const MiscEntry&) const = default;
};

}  // namespace talvo::sum
