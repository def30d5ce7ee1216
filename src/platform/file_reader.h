#pragma once
// Reads exact byte ranges from a file and tells a short read (the file ends
// first) from an input/output error.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.h"

namespace talvo::platform {

enum class ReadStatus { ok, short_read, io_error };

class FileReader {
 public:
  // Opens a host path for binary reading; nothing when it cannot be opened.
  static std::optional<FileReader> open(const std::filesystem::path& host);
  // Opens a suite path (mapped through host_path()).
  static std::optional<FileReader> open_suite(std::string_view suite_path);
  // Reads through a file the caller owns and keeps open.
  static FileReader borrow(std::FILE* f);

  // The file's size in bytes now (0 when it cannot be told).
  std::uint64_t size() const;
  // Exactly out.size() bytes at `offset`.
  ReadStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Exactly n bytes at `offset` into `out` (resized). Never allocates more
  // than the bytes that remain in the file: a request past the end is a short
  // read that reads nothing.
  ReadStatus read_at(std::uint64_t offset, std::size_t n, Bytes& out) const;
  // Up to n bytes at `offset` (fewer at the end of the file).
  Bytes read_upto(std::uint64_t offset, std::size_t n) const;
  // The whole file.
  std::optional<Bytes> read_all() const;

  std::FILE* handle() const { return file_; }

 private:
  struct Closer {
    void operator()(std::FILE* f) const {
      if (f) std::fclose(f);
    }
  };
  std::shared_ptr<std::FILE> owned_;
  std::FILE* file_ = nullptr;
};

// Convenience: the whole content of a suite path, or nothing.
std::optional<Bytes> read_file(std::string_view suite_path);

}  // namespace talvo::platform
