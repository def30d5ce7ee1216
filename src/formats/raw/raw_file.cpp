#include "formats/raw/raw_file.h"

#include <algorithm>

namespace talvo::raw {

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
  if (pos_ > size_ || size_ - pos_ < out.size()) {
    pos_ = std::max(pos_, size_);
    return ReadStatus::short_read;
  }
  ReadStatus s = reader_.read_at(pos_, out);
  if (s == ReadStatus::ok) pos_ += out.size();
  return s;
}

ReadStatus RawFile::read(std::size_t n, platform::Bytes& out) {
  out.clear();
  if (pos_ > size_ || size_ - pos_ < n) {
    pos_ = std::max(pos_, size_);
    return ReadStatus::short_read;
  }
  out.resize(n);
  ReadStatus s = read(std::span<std::uint8_t>(out));
  if (s != ReadStatus::ok) out.clear();
  return s;
}

platform::Bytes RawFile::read_upto(std::size_t n) {
  if (pos_ >= size_) return {};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos_));
  platform::Bytes out;
  read(want, out);
  return out;
}

void RawFile::close() {
  reader_ = platform::FileReader{};
  size_ = 0;
  pos_ = 0;
}

}  // namespace talvo::raw
