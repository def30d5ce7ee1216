/*
 * Joins the per-second segments of one series into a single run and thins bursts of setting
 * events. Both functions take their input by value and move out of it, and both rely on the order
 * they are given: the merge compares a segment's start with the end of the one before it, the
 * collapse compares an event with the first of its type's open run.
 */
#include "formats/sum/series.h"

#include <algorithm>
#include <map>

#include "formats/sum/sum_file.h"

namespace talvo::sum {

std::optional<DataSeg> combine_possible_segments(std::vector<DataSeg> segments) {
  if (segments.empty()) return std::nullopt;
  DataSeg merged = std::move(segments.front());
  const std::size_t width = static_cast<std::size_t>(std::max(merged.width, 0));
  merged.parts = {{merged.start, 0, merged.records()}};
  std::int64_t running_end = merged.end;
  std::size_t filled = 0;
  for (std::size_t s = 1; s < segments.size(); ++s) {
    DataSeg& next = segments[s];
    if (next.width != merged.width) return std::nullopt;
    // With a running end of 9 and a next start of 13 the gap is 3, so the last record stands in
    // for seconds 10, 11 and 12.
    if (next.start > running_end + 1) {
      if (merged.values.empty()) return std::nullopt;
      const std::size_t gap = static_cast<std::size_t>(next.start - running_end - 1);
      filled += gap;
      if (filled > kMaxFilledSeconds) return std::nullopt;
      // Copied out first, because growing merged.values would invalidate iterators into it.
      const std::vector<std::int16_t> last(merged.values.end() - static_cast<std::ptrdiff_t>(width),
                                           merged.values.end());
      merged.values.reserve(merged.values.size() + gap * width + next.values.size());
      for (std::size_t g = 0; g < gap; ++g)
        merged.values.insert(merged.values.end(), last.begin(), last.end());
      running_end += static_cast<std::int64_t>(gap);
    }
    // Must come before the insert: merged.records() is then still the index of this block's first
    // record.
    merged.parts.push_back({next.start, merged.records(), next.records()});
    merged.values.insert(merged.values.end(), next.values.begin(), next.values.end());
    running_end = next.end;
  }
  // Overlapping seconds stay as extra records, so the end comes from the record count and can lie
  // past the last segment's own end.
  merged.end = merged.start + static_cast<int>(merged.records()) - 1;
  return merged;
}

bool evtime_sort(const EventSeg& a, const EventSeg& b) { return a.start < b.start; }

// The window is tied to a run's first event and does not slide: THRESH events at 5, 12 and 15
// become one at 5 with the settings from 15, while one at 16 starts a new run.
std::vector<EventSeg> collapse_events(std::vector<EventSeg> events) {
  struct Run {
    int held_start;
    EventSeg latest;
  };
  std::vector<EventSeg> out;
  std::map<int, Run> runs;  // by type code, ascending
  for (EventSeg& ev : events) {
    if (ev.type == SUM_MARK || ev.type == SUM_PERIOD) {
      out.push_back(std::move(ev));
      continue;
    }
    auto it = runs.find(ev.type);
    if (it == runs.end()) {
      const int start = ev.start;
      runs.emplace(ev.type, Run{start, std::move(ev)});
    } else if (ev.start > it->second.held_start + HOLD_TIME) {
      it->second.latest.start = it->second.held_start;
      out.push_back(std::move(it->second.latest));
      it->second = Run{ev.start, std::move(ev)};
    } else {
      it->second.latest = std::move(ev);
    }
  }
  // Runs still open when the input ends are written here.
  for (auto& [type, run] : runs) {
    run.latest.start = run.held_start;
    out.push_back(std::move(run.latest));
  }
  std::stable_sort(out.begin(), out.end(), evtime_sort);
  return out;
}

}  // namespace talvo::sum
