#pragma once
// Files this module writes: opened through the suite's path mapping, closed
// by RAII on every path.
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "platform/bytes.h"
#include "platform/paths.h"

namespace talvo::raw::detail {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// mode as for fopen ("r+b" to update in place, "wb" to create).
inline FilePtr open_file(std::string_view suite_path, const char* mode) {
  return FilePtr(std::fopen(platform::host_path(suite_path).string().c_str(), mode));
}

// Writes all bytes at `offset`; false on any failure.
inline bool write_at(std::FILE* f, long offset, std::span<const std::uint8_t> bytes) {
  if (std::fseek(f, offset, SEEK_SET) != 0) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

// Closes the file and tells whether everything written reached it.
inline bool close_file(FilePtr& f) {
  std::FILE* raw = f.release();
  if (!raw) return false;
  const bool ok = std::fflush(raw) == 0 && !std::ferror(raw);
  return std::fclose(raw) == 0 && ok;
}

// Writes a whole file through a work file beside it that then takes its
// place, so a failed write never leaves a half-written file under the name.
bool write_whole_file(std::string_view suite_path, platform::ByteSpan bytes);

}  // namespace talvo::raw::detail
