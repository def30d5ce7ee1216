#pragma once
// An open RAW file as the readers see it: a readable, seekable file with a
// current position. Reads never allocate more than the bytes that remain.
// Small reads go through a window of the file, so that walking a chain of
// blocks costs one read of the file per window rather than one per block.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.h"
#include "platform/file_reader.h"

namespace talvo::raw {

using platform::ReadStatus;

class RawFile {
 public:
  // Opens a suite path (or a host path) for reading bytes.
  static std::optional<RawFile> open(std::string_view suite_path);
  static std::optional<RawFile> open_host(const std::filesystem::path& host);
  // Reads through a file the caller owns (and closes), from position 0.
  static RawFile borrow(std::FILE* f);

  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  // Seeking past the end is allowed; the next read there is short.
  void seek(std::uint64_t pos) { pos_ = pos; }
  void skip(std::uint64_t n) { pos_ += n; }

  // Exactly out.size() bytes at the position, which then moves behind them
  // (to the end of the file on a short read).
  ReadStatus read(std::span<std::uint8_t> out);
  // Exactly n bytes into `out`; a request past the end reads nothing.
  ReadStatus read(std::size_t n, platform::Bytes& out);
  // Up to n bytes (fewer at the end of the file).
  platform::Bytes read_upto(std::size_t n);
  // As read(), for readers that go through the file in order side by side
  // (the channels of a recording, whose blocks interleave): large reads of
  // the file, each byte read about once, whatever the readers' pieces.
  ReadStatus read_streamed(std::span<std::uint8_t> out);
  // Lets go of the file (an owned file is closed); later reads are short.
  void close();

 private:
  static constexpr std::size_t kWindow = 64 * 1024;
  static constexpr std::size_t kStreamWindow = 1024 * 1024;

  // Two windows: when the reader ahead moves past both, the one used longer
  // ago moves, and the readers behind still find theirs.
  struct Stream {
    platform::Bytes bytes;
    std::uint64_t at = 0;
  };

  explicit RawFile(platform::FileReader r);
  ReadStatus read_windowed(std::span<std::uint8_t> out);

  platform::FileReader reader_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
  platform::Bytes window_;
  std::uint64_t window_at_ = 0;
  std::array<Stream, 2> streams_;
  std::size_t last_stream_ = 0;  // the one read from last
};

}  // namespace talvo::raw
