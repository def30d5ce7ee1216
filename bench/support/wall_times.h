#pragma once
// A console reporter that also keeps each benchmark's wall time, for the
// ratios a benchmark program prints after its runs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::bench {

class WallTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) seconds_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of the benchmark whose name starts with `prefix` (names carry
  // their options, "BM_Export/iterations:1/real_time"); 0 when it did not run.
  double of(std::string_view prefix) const {
    for (const auto& [name, t] : seconds_)
      if (std::string_view(name).starts_with(prefix)) return t;
    return 0.0;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace talvo::bench
