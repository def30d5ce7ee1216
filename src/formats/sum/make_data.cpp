/*
 * Rebuilds a summary's data rows from its period list, each row being a first value, a running
 * time and the period's band values repeated.
 */
#include "formats/sum/make_data.h"

#include <algorithm>
#include <optional>

#include "formats/sum/diag.h"

namespace talvo::sum {

namespace {
std::vector<double> row(double first, double t, const std::vector<double>& values, int times) {
  std::vector<double> r{first, t};
  for (int i = 0; i < times; ++i) r.insert(r.end(), values.begin(), values.end());
  return r;
}
}  // namespace

const std::vector<std::vector<double>>& make_data(OldSummary& fobj, std::ostream& out) {
  const Diag always(1, out);  // these lines are written at every level
  std::vector<std::vector<double>> rows;
  std::optional<std::vector<double>> rest;
  double t = 0;
  const std::size_t bands = static_cast<std::size_t>(std::max(fobj.bands, 0));
  for (const OldPeriodEntry& e : fobj.perlist) {
    always.line(1, "make_data:", e.elements(), e.first, e.length, e.third);
    if (rest) rows.push_back(std::move(*rest));
    std::vector<double> values;
    for (std::size_t b = 0; b < bands && b < e.bands.size(); ++b) values.push_back(e.bands[b].second);
    rows.push_back(row(e.first, t, values, e.length + 1));
    t += e.length;
    // Held back until another period follows, so the last one leaves no such row. A first period
    // of length 60 gives 61 copies at time 0, this row 11 copies at 60, and the next period starts
    // at 70.
    rest = row(0, t, values, 11);
    t += 10;
  }
  fobj.data = std::move(rows);
  return fobj.data;
}

}  // namespace talvo::sum
