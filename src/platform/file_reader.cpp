/*
 * Reads byte ranges through a C stream that a reader either owns or borrows. Each read first asks
 * for the current size where it must bound an allocation, then seeks to an absolute offset and
 * reads, so it doesn't depend on where an earlier call left the stream. Copies of a reader share
 * one stream and hence one position. Whole-file reads are built on the ranged ones.
 */
#include "platform/file_reader.h"

#include "platform/folders.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace talvo::platform {

namespace {
#ifdef _WIN32
// Opened sharing deletion too (the C library's fopen does not): a writer's
// one-step replace of a file that another program is reading then succeeds,
// as it does on Linux, instead of failing with a sharing violation.
std::FILE* open_for_reading(const std::filesystem::path& host) {
  const HANDLE h =
      CreateFileW(host.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // From here the descriptor owns the handle, and after _fdopen the stream owns the descriptor, so
  // each failure path releases just the outermost owner.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);  // closes the handle too
  return f;
}
#endif

bool seek_to(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}
}  // namespace

std::optional<FileReader> FileReader::open(const std::filesystem::path& host) {
  std::error_code ec;
  // On Linux fopen can open a folder for reading and only the reads then fail, so folders are
  // turned away here. A missing path gives false and fails at the open below.
  if (std::filesystem::is_directory(host, ec)) return std::nullopt;
#ifdef _WIN32
  std::FILE* f = open_for_reading(host);
#else
  std::FILE* f = std::fopen(host.c_str(), "rb");
#endif
  if (!f) return std::nullopt;
  detail::count_file_opened();
  FileReader r;
  r.owned_ = std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); });
  r.file_ = f;
  return r;
}

std::optional<FileReader> FileReader::open_suite(std::string_view suite_path) {
  return open(host_path(suite_path));
}

FileReader FileReader::borrow(std::FILE* f) {
  FileReader r;
  // owned_ stays empty, so destroying this reader leaves the caller's stream open.
  r.file_ = f;
  return r;
}

std::uint64_t FileReader::size() const {
  if (!file_) return 0;
#ifdef _WIN32
  long long here = _ftelli64(file_);
  if (_fseeki64(file_, 0, SEEK_END) != 0) return 0;
  long long end = _ftelli64(file_);
  _fseeki64(file_, here, SEEK_SET);
#else
  off_t here = ftello(file_);
  if (fseeko(file_, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
#endif
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

ReadStatus FileReader::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (!file_) return ReadStatus::io_error;
  if (out.empty()) return ReadStatus::ok;
  detail::count_read();
  if (!seek_to(file_, offset)) return ReadStatus::io_error;
  // A successful seek clears the end-of-file mark but not the error mark; one left by an earlier
  // read would turn a short read into io_error below.
  std::clearerr(file_);
  std::size_t got = std::fread(out.data(), 1, out.size(), file_);
  if (got == out.size()) return ReadStatus::ok;
  return std::ferror(file_) ? ReadStatus::io_error : ReadStatus::short_read;
}

ReadStatus FileReader::read_at(std::uint64_t offset, std::size_t n, Bytes& out) const {
  const std::uint64_t total = size();
  // Subtracting after the first test can't wrap, while offset + n could. With 10 bytes in total,
  // offset 8 and n 4, 2 < 4 gives a short read.
  if (offset > total || total - offset < n) {
    out.clear();
    return ReadStatus::short_read;
  }
  out.resize(n);
  ReadStatus s = read_at(offset, std::span<std::uint8_t>(out));
  if (s != ReadStatus::ok) out.clear();
  return s;
}

Bytes FileReader::read_upto(std::uint64_t offset, std::size_t n) const {
  const std::uint64_t total = size();
  // Also covers a reader without a stream, whose size is 0, so the seek below never gets null.
  if (offset >= total) return {};
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - offset));
  Bytes out(want);
  detail::count_read();
  if (!seek_to(file_, offset)) return {};
  // Trimmed to what arrived, as the file may have shrunk since size().
  out.resize(std::fread(out.data(), 1, want, file_));
  return out;
}

std::optional<Bytes> FileReader::read_all() const {
  Bytes out;
  // An empty file passes as a zero-byte read and gives empty Bytes, not nullopt.
  if (read_at(0, static_cast<std::size_t>(size()), out) != ReadStatus::ok) return std::nullopt;
  return out;
}

std::optional<Bytes> read_file(std::string_view suite_path) {
  auto r = FileReader::open_suite(suite_path);
  if (!r) return std::nullopt;
  return r->read_all();
}

}  // namespace talvo::platform
