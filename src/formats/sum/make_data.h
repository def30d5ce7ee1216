#pragma once
// Per-second rows built from the period list of a summary converted from the
// older format.
#include <iostream>
#include <utility>
#include <vector>

namespace talvo::sum {

struct OldPeriodEntry {
  double first = 0;                              // the value of a period row's first place
  int length = 0;                                // the period's length in seconds
  double third = 0;                              // carried, not used
  std::vector<std::pair<double, double>> bands;  // second member: the band's value
  std::size_t elements() const { return 3 + bands.size(); }
};

struct OldSummary {
  std::vector<OldPeriodEntry> perlist;
  int bands = 0;
  std::vector<std::vector<double>> data;  // set by make_data
};

// For each period a row (first, t, the band values repeated length + 1
// times), then, before the next period, a rest row (0, t, the band values
// repeated 11 times) covering 10 seconds. Writes one "make_data:" line per
// entry to `out`. Stores the rows in fobj.data and returns them.
const std::vector<std::vector<double>>& make_data(OldSummary& fobj, std::ostream& out = std::cout);

}  // namespace talvo::sum
