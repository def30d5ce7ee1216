#pragma once
// The shape of an EDF+ file made from a RAW recording: how long a data record
// lasts, how many samples of each channel it holds, and how a channel's scale
// factor becomes a physical range and unit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::analysis {

// Record durations are kept in units of 10 microseconds.
inline constexpr std::int64_t kDurationUnitsPerSecond = 100000;
// EDF+ allows records of at most 60 seconds and of at most 10 MB.
inline constexpr std::int64_t kMaxRecordUnits = 60 * kDurationUnitsPerSecond;
inline constexpr std::int64_t kMaxRecordBytes = 10 * 1024 * 1024;

struct RecordLayout {
  std::int64_t ticks = 0;           // clock ticks per record
  std::int64_t duration_units = 0;  // record duration in 10 microsecond units
  std::vector<int> samples;         // per channel: samples per record (ticks / subset)
};

// A record in which every channel has a whole number of samples and whose
// duration is a whole number of 10 microsecond units, as near one second as
// that allows (never longer, unless the rates need it). Nothing when no such
// record of at most 60 seconds and 10 MB exists. `subsets` must be above 0.
std::optional<RecordLayout> record_layout(std::uint16_t clockrate, const std::vector<unsigned>& subsets);

// The physical side of a channel: digital -32768..32767 maps onto
// [minimum, maximum] in `unit`, so that a sample s reads as s * scalefactor
// (in microvolts) to within a fraction of a step. The unit is "uV" unless the
// range would not fit the 8 characters of the header in microvolts.
struct PhysicalRange {
  double minimum = 0;
  double maximum = 0;
  std::string unit;
  double per_microvolt = 1;  // the unit's values per microvolt
};
// Nothing for a scale factor of 0, or one that is not a finite number.
std::optional<PhysicalRange> physical_range(double scalefactor);

}  // namespace talvo::analysis
