/*
 * Prints a line after each finished item, projecting the mean time per item so far onto the items
 * left.
 */
#include "dataset/count_progress.h"

#include <algorithm>

namespace talvo::dataset {

void CountProgress::done() {
  ++done_;
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  // 3 of 9 done in 30 s leaves 6 at 10 s, shown as 1:00.
  const auto left =
      static_cast<long>(spent / static_cast<double>(done_) * static_cast<double>(total_ - done_) + 0.5);
  out_ << done_ << '/' << total_ << ' ' << noun_ << ", about " << left / 60 << ':'
       << (left % 60 < 10 ? "0" : "") << left % 60 << " left" << std::endl;
}

// Capped, so that the total never falls below the items done.
void CountProgress::skip(std::size_t items) { total_ -= std::min(items, total_ - done_); }

}  // namespace talvo::dataset
