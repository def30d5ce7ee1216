#pragma once
// Where a SUM image is read from: an open file, or bytes held in memory.
// Reads never allocate more than the bytes that remain.
#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"
#include "platform/file_reader.h"

namespace talvo::sum {

class Source {
 public:
  virtual ~Source() = default;
  // The size of the whole file (the whole container for an embedded image).
  virtual std::uint64_t size() const = 0;
  // Up to n bytes at `offset` into `out`, which holds what came: ok when all
  // n came, short_read when the end came first, io_error when reading failed.
  virtual platform::ReadStatus read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(platform::ByteSpan bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  platform::ReadStatus read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const override;

 private:
  platform::ByteSpan bytes_;
};

// Reads through a window of the file, so that walking many small blocks
// costs one read of the file per window rather than a seek and a read each.
class FileSource final : public Source {
 public:
  explicit FileSource(const platform::FileReader& file) : file_(file), size_(file.size()) {}
  std::uint64_t size() const override { return size_; }
  platform::ReadStatus read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const override;

 private:
  static constexpr std::size_t kWindow = 64 * 1024;

  const platform::FileReader& file_;
  std::uint64_t size_;
  mutable platform::Bytes window_;
  mutable std::uint64_t window_at_ = 0;
};

}  // namespace talvo::sum
