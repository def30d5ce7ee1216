/*
 * Turns a broken invariant in a loaded SumFile into a trap, so the load fuzzers stop on a wrong
 * result as they do on a crash.
 */
#pragma once
// What every successful load must hold, whatever the bytes.
#include "formats/sum/sum_file.h"

namespace talvo::sum::fuzzing {

inline void check_loaded(const SumFile& f) {
  if (f.seg.size() != 1 || f.number_seconds < 3) __builtin_trap();
  // `end` is inclusive: a segment starting at 10 with 3 records must end at 12.
  for (const auto* series : {&f.seg, &f.pct, &f.avg, &f.periph, &f.zscore})
    for (const DataSeg& s : *series)
      if (s.width <= 0 || s.values.size() % static_cast<std::size_t>(s.width) != 0 ||
          s.end != s.start + static_cast<int>(s.records()) - 1)
        __builtin_trap();
  if (f.per.size() > kPeriodLimit || static_cast<std::size_t>(f.number_periods) != f.per.size())
    __builtin_trap();
  for (std::size_t i = 1; i < f.events.size(); ++i)
    if (f.events[i].start < f.events[i - 1].start) __builtin_trap();
  for (const EventSeg& e : f.events)
    if (e.period && *e.period >= f.per.size()) __builtin_trap();
}

}  // namespace talvo::sum::fuzzing
