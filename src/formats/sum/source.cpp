#include "formats/sum/source.h"

#include <algorithm>

namespace talvo::sum {

namespace {
std::size_t available(std::uint64_t size, std::uint64_t offset, std::size_t n) {
  if (offset >= size) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, size - offset));
}
}  // namespace

platform::ReadStatus MemorySource::read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const {
  const std::size_t got = available(bytes_.size(), offset, n);
  out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(got ? offset : 0),
             bytes_.begin() + static_cast<std::ptrdiff_t>(got ? offset + got : 0));
  return got == n ? platform::ReadStatus::ok : platform::ReadStatus::short_read;
}

platform::ReadStatus FileSource::read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const {
  const std::size_t want = available(size_, offset, n);
  if (want > 0 && want <= kWindow) {
    if (offset < window_at_ || offset + want > window_at_ + window_.size()) {
      // Refill the window at `offset`; never past the size taken at the start.
      window_.resize(available(size_, offset, kWindow));
      window_at_ = offset;
      // A failure, or a file cut short since its size was taken: keep nothing.
      if (const auto s = file_.read_at(offset, std::span<std::uint8_t>(window_));
          s != platform::ReadStatus::ok) {
        window_.clear();
        out.clear();
        return s;
      }
    }
    const auto from = window_.begin() + static_cast<std::ptrdiff_t>(offset - window_at_);
    out.assign(from, from + static_cast<std::ptrdiff_t>(want));
    return want == n ? platform::ReadStatus::ok : platform::ReadStatus::short_read;
  }
  out.resize(want);
  if (want > 0) {
    const platform::ReadStatus s = file_.read_at(offset, std::span<std::uint8_t>(out));
    if (s == platform::ReadStatus::io_error) {
      out.clear();
      return s;
    }
    if (s == platform::ReadStatus::short_read) {
      // The file shrank since its size was taken: keep what is certain.
      out.clear();
      return s;
    }
  }
  return want == n ? platform::ReadStatus::ok : platform::ReadStatus::short_read;
}

}  // namespace talvo::sum
