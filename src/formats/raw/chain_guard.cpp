/*
 * Decides whether a chain walk may read a header: `enter` marks its offset, then charges its size
 * to the budget.
 */
#include "formats/raw/chain_guard.h"

namespace talvo::raw::detail {

bool ChainGuard::charge(std::uint64_t bytes) {
  if (bytes > budget_) return false;
  budget_ -= bytes;
  return true;
}

bool ChainGuard::mark(std::uint64_t offset) {
  // A header past the end reads short and ends its walk; it needs no mark.
  if (offset >= size_) return true;
  if (bits_.empty()) {
    if (few_.size() < kFew) return few_.insert(offset).second;
    bits_.assign(static_cast<std::size_t>(size_ / 64 + 1), 0);
    // Carries earlier visits over, so they still count as seen: offset 130 is bit 2 of word 2.
    for (std::uint64_t o : few_) bits_[o / 64] |= std::uint64_t{1} << (o % 64);
    few_.clear();
  }
  std::uint64_t& word = bits_[offset / 64];
  const std::uint64_t bit = std::uint64_t{1} << (offset % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

ChainGuard::Entry ChainGuard::enter(std::uint64_t offset, std::uint64_t header_size) {
  // Marking first lets a repeat cost nothing; an offset refused as spent stays marked.
  if (!mark(offset)) return Entry::seen;
  if (!charge(header_size)) return Entry::spent;
  return Entry::fresh;
}

}  // namespace talvo::raw::detail
