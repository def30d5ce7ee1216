#pragma once
// Merging per-second series and collapsing bursts of setting changes.
#include <optional>
#include <vector>

#include "formats/sum/records.h"

namespace talvo::sum {

// Merges the segments of one series, in file order, into one segment from the
// first one's start: a gap is filled by repeating the last record once per
// missing second, overlaps are kept. Nothing when there is no segment, when a
// gap follows an empty first segment (no record to repeat), when the widths
// differ, or when the filling would run past the longest possible session.
std::optional<DataSeg> combine_possible_segments(std::vector<DataSeg> segments);

// Seconds a merged series may fill in all: every record of a session lies in
// the 65,536 seconds a block stamp can name plus one block of 5,400.
inline constexpr std::size_t kMaxFilledSeconds = 65536 + kMaxRecordsPerBlock;

// The order of events: by start second, ascending.
bool evtime_sort(const EventSeg& a, const EventSeg& b);

// Collapses runs of THRESH, FREQ, SCALE, SITE and MODE events that start
// within HOLD_TIME seconds of a run's first event into the run's latest event
// at the first one's second; MARK and PERIOD events pass. Sorted stably.
std::vector<EventSeg> collapse_events(std::vector<EventSeg> events);

}  // namespace talvo::sum
