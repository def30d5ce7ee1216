/*
 * Reduces an events table to one Training in a single pass. Columns are found by header name,
 * period rows feed running sums, and threshold rows are appended to their stream's list. The means
 * are settled after the last row, because the fallback for the reward depends on which kinds of
 * row occurred.
 */
#include "report/training.h"

#include <algorithm>
#include <charconv>

#include "dataset/dataset_files.h"

namespace talvo::report {

namespace {

// The whole cell must parse: "12.5" gives 12.5, while "12.5%", " 12" and an empty cell give
// nullopt.
std::optional<double> number(const std::string& cell) {
  double v = 0;
  auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), v);
  if (cell.empty() || ec != std::errc() || end != cell.data() + cell.size()) return std::nullopt;
  return v;
}

}  // namespace

Training training_of(std::string_view events_table) {
  const auto header = dataset::table_header(events_table);
  const auto column = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t onset = column("onset"), type = column("trial_type"), stream = column("stream"),
                    field = column("field"), value = column("value");
  Training t;
  double overall = 0, percent = 0, score = 0;
  int overall_n = 0, percent_n = 0, score_n = 0;
  for (const auto& row : dataset::table_rows(events_table)) {
    const auto cell = [&](std::size_t c) -> const std::string& {
      static const std::string none;
      return c < row.size() ? row[c] : none;
    };
    const auto v = number(cell(value));
    // A row without a numeric value counts towards neither a sum nor its divisor.
    if (!v) continue;
    if (cell(type) == "PERIOD") {
      if (cell(field) == "overall reward") overall += *v, ++overall_n;
      if (cell(field) == "percent") percent += *v, ++percent_n;
      if (cell(field) == "score") score += *v, ++score_n, ++t.periods;
    } else if (cell(type) == "THRESH" && cell(field) == "threshold") {
      if (const auto at = number(cell(onset))) t.thresholds[cell(stream)].emplace_back(*at, *v);
    }
  }
  if (overall_n > 0)
    t.reward = overall / overall_n;
  else if (percent_n > 0)
    t.reward = percent / percent_n;
  // A total of 0 from real score rows stays distinct from having no score rows.
  if (score_n > 0) t.score = score;
  return t;
}

}  // namespace talvo::report
