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
