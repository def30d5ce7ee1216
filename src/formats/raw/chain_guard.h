#pragma once
// Bounds the chain walks of one reader call. In a sound file every block
// belongs to one chain and no two blocks overlap, so one call never needs to
// read a block header twice, nor more header bytes than the file holds. A
// crafted file may send thousands of chains through one long chain, or a chain
// back into itself; the guard keeps every call linear in the file's size.
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace talvo::raw::detail {

class ChainGuard {
 public:
  explicit ChainGuard(std::uint64_t file_size) : size_(file_size), budget_(file_size) {}

  enum class Entry {
    fresh,  // read it: first visit, charged to the budget
    seen,   // this call has read the header at this offset before
    spent,  // the bytes read in this call would exceed the file's size
  };
  // Call before reading the header of `header_size` bytes at `offset`.
  Entry enter(std::uint64_t offset, std::uint64_t header_size);
  // Charges bytes read besides headers (payloads, entries); false when the
  // budget does not hold them, and nothing is charged then.
  bool charge(std::uint64_t bytes);

 private:
  bool mark(std::uint64_t offset);  // false when already marked

  // Few visits live in a set; past kFew the guard moves to one bit per byte
  // of the file (an eighth of its size), so memory stays below the file's.
  static constexpr std::size_t kFew = 1024;
  std::uint64_t size_;
  std::uint64_t budget_;
  std::unordered_set<std::uint64_t> few_;
  std::vector<std::uint64_t> bits_;
};

}  // namespace talvo::raw::detail
