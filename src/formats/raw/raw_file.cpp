/*
 * Reads a file through a position that this class keeps itself, handing the reader an explicit
 * offset each time. Each read is first checked against the size taken at opening, then served from
 * a buffer or, when large, straight from the file. read() uses one small window and
 * read_streamed() two large ones; both share the position, so calls can be mixed.
 */
#include "formats/raw/raw_file.h"

#include <algorithm>

namespace talvo::raw {

// size_ is taken from reader_, not from the moved-from r, which works because reader_ is declared
// first.
RawFile::RawFile(platform::FileReader r) : reader_(std::move(r)), size_(reader_.size()) {}

std::optional<RawFile> RawFile::open(std::string_view suite_path) {
  auto r = platform::FileReader::open_suite(suite_path);
  if (!r) return std::nullopt;
  return RawFile(std::move(*r));
}

std::optional<RawFile> RawFile::open_host(const std::filesystem::path& host) {
  auto r = platform::FileReader::open(host);
  if (!r) return std::nullopt;
  return RawFile(std::move(*r));
}

RawFile RawFile::borrow(std::FILE* f) { return RawFile(platform::FileReader::borrow(f)); }

ReadStatus RawFile::read(std::span<std::uint8_t> out) {
  // pos_ may lie past the end after a seek, so that is tested first; the subtraction would wrap
  // otherwise.
  if (pos_ > size_ || size_ - pos_ < out.size()) {
    pos_ = std::max(pos_, size_);
    return ReadStatus::short_read;
  }
  // Pieces up to 16384 bytes use the window. A failed read leaves the position where it was.
  ReadStatus s = out.size() <= kWindow / 4 ? read_windowed(out) : reader_.read_at(pos_, out);
  if (s == ReadStatus::ok) pos_ += out.size();
  return s;
}

// Relies on read() having checked that the bytes exist, and leaves moving the position to it.
ReadStatus RawFile::read_windowed(std::span<std::uint8_t> out) {
  if (pos_ < window_at_ || pos_ + out.size() > window_at_ + window_.size()) {
    // Refill at the position, never past the size taken when the file opened.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - pos_)));
    window_at_ = pos_;
    if (const ReadStatus s = reader_.read_at(pos_, std::span<std::uint8_t>(window_)); s != ReadStatus::ok) {
      // An emptied window cannot serve stale bytes to a later read.
      window_.clear();
      return s;
    }
  }
  std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(pos_ - window_at_), out.size(), out.begin());
  return ReadStatus::ok;
}

ReadStatus RawFile::read_streamed(std::span<std::uint8_t> out) {
  if (out.size() > kStreamWindow / 4) return read(out);
  if (pos_ > size_ || size_ - pos_ < out.size()) {
    pos_ = std::max(pos_, size_);
    return ReadStatus::short_read;
  }
  const auto holds = [&](const Stream& w) {
    return pos_ >= w.at && pos_ + out.size() <= w.at + w.bytes.size();
  };
  // If the other window does not hold the bytes either, the switch has already picked the one used
  // longer ago, which is refilled below.
  if (!holds(streams_[last_stream_])) last_stream_ = 1 - last_stream_;
  Stream* w = &streams_[last_stream_];
  if (!holds(*w)) {
    w->bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamWindow, size_ - pos_)));
    w->at = pos_;
    if (const ReadStatus s = reader_.read_at(pos_, std::span<std::uint8_t>(w->bytes)); s != ReadStatus::ok) {
      w->bytes.clear();
      return s;
    }
  }
  std::copy_n(w->bytes.begin() + static_cast<std::ptrdiff_t>(pos_ - w->at), out.size(), out.begin());
  pos_ += out.size();
  return ReadStatus::ok;
}

ReadStatus RawFile::read(std::size_t n, platform::Bytes& out) {
  out.clear();
  // Checked before the resize, so an oversized n from a damaged file allocates nothing.
  if (pos_ > size_ || size_ - pos_ < n) {
    pos_ = std::max(pos_, size_);
    return ReadStatus::short_read;
  }
  out.resize(n);
  ReadStatus s = read(std::span<std::uint8_t>(out));
  if (s != ReadStatus::ok) out.clear();
  return s;
}

// A failed read gives an empty result, just as the end of the file does.
platform::Bytes RawFile::read_upto(std::size_t n) {
  if (pos_ >= size_) return {};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
  platform::Bytes out;
  read(want, out);
  return out;
}

// With the size at 0, any later request for bytes comes out short without reaching the reader.
void RawFile::close() {
  reader_ = platform::FileReader{};
  window_.clear();
  window_at_ = 0;
  streams_ = {};
  last_stream_ = 0;
  size_ = 0;
  pos_ = 0;
}

}  // namespace talvo::raw
