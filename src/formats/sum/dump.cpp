/*
 * Writes a loaded session as text in a fixed order: period numbers with the total seconds, one
 * line per period, the numbered events, then segment counts.
 */
#include "formats/sum/dump.h"

#include <cstdio>

namespace talvo::sum {

namespace {
std::string bracketed(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
  return s + "]";
}

// Rounds down for a negative a, given a positive b, where plain division rounds towards zero: -5
// over 60 gives -1, not 0.
int floor_div(int a, int b) { return a / b - ((a % b != 0) && (a < 0)); }
}  // namespace

std::string event_line_start(int number, int start) {
  char buf[96];
  // Rounding down keeps the seconds within 0 to 59, so start -5 prints as -1:55.
  const int minutes = floor_div(start, 60);
  std::snprintf(buf, sizeof buf, "  (%d)%2d:%02d ===>%4d", number, minutes, start - 60 * minutes, start);
  return buf;
}

void dump_sum_file(const SumFile& f, std::ostream& out) {
  out << "*******************\n";
  std::vector<std::string> numbers;
  for (const Per& p : f.per) numbers.push_back(std::to_string(p.period_number));
  out << "periods " << bracketed(numbers) << " seconds " << f.number_seconds << '\n';
  for (const Per& p : f.per)
    out << p.period_number << ' ' << p.start << ' ' << p.end << ' ' << p.delta_time << ' '
        << p.sitelist.size() << ' ' << bracketed(p.sitelist) << '\n';
  int n = 0;
  for (const EventSeg& e : f.events) {
    out << event_line_start(++n, e.start) << ' ' << type_name(e.type) << ' ' << e.type_name << '\n';
    if (e.type == SUM_SITE) out << "    " << bracketed(e.sites) << '\n';
  }
  out << f.seg.size() << ' ' << f.pct.size() << ' ' << f.pct.size() << ' ' << f.avg.size() << '\n';
}

}  // namespace talvo::sum
