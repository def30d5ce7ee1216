#include "analysis/edf_layout.h"

#include <array>
#include <cmath>
#include <numeric>

namespace talvo::analysis {

std::optional<RecordLayout> record_layout(std::uint16_t clockrate, const std::vector<unsigned>& subsets) {
  if (clockrate == 0) return std::nullopt;
  const std::int64_t rate = clockrate;
  // Ticks per record: a multiple of every subset (whole samples for every
  // channel) and of rate / gcd(rate, 100000) (a whole number of duration units).
  const std::int64_t limit = rate * (kMaxRecordUnits / kDurationUnitsPerSecond);
  std::int64_t step = rate / std::gcd(rate, kDurationUnitsPerSecond);
  for (unsigned s : subsets) {
    if (s == 0) return std::nullopt;
    step = std::lcm(step, std::int64_t{s});
    if (step > limit) return std::nullopt;
  }
  RecordLayout r;
  r.ticks = step <= rate ? rate / step * step : step;
  r.duration_units = r.ticks * kDurationUnitsPerSecond / rate;
  std::int64_t bytes = 0;
  for (unsigned s : subsets) {
    r.samples.push_back(static_cast<int>(r.ticks / s));
    bytes += 2 * r.ticks / s;
  }
  if (bytes > kMaxRecordBytes) return std::nullopt;
  return r;
}

std::optional<PhysicalRange> physical_range(double scalefactor) {
  if (!std::isfinite(scalefactor) || scalefactor == 0) return std::nullopt;
  // The header keeps the range in 8 characters; between 1 and 10^7 in the
  // chosen unit that leaves at least six significant digits, so a value read
  // back is off by far less than one step. Microvolts where they serve.
  struct Unit {
    const char* name;
    double per_microvolt;
  };
  static constexpr std::array<Unit, 4> kUnits = {{{"uV", 1.0}, {"mV", 1e-3}, {"V", 1e-6}, {"nV", 1e3}}};
  for (const auto& u : kUnits) {
    const double top = 32768.0 * std::fabs(scalefactor) * u.per_microvolt;
    if (top >= 1.0 && top < 1e7) {
      const double step = scalefactor * u.per_microvolt;
      return PhysicalRange{-32768.0 * step, 32767.0 * step, u.name, u.per_microvolt};
    }
  }
  return std::nullopt;
}

}  // namespace talvo::analysis
