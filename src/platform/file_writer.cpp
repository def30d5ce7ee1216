#include "platform/file_writer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "platform/faults.h"
#include "platform/file_moves.h"
#include "platform/file_sync.h"
#include "platform/flush_behind.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace talvo::platform {

namespace {

FileOpResult failed(int code) { return {false, std::strerror(code), code}; }
FileOpResult fine() { return {true, {}, 0}; }

#ifdef _WIN32
int sys_open(const std::filesystem::path& host, CreateMode mode) {
  int flags = _O_WRONLY | _O_BINARY;
  switch (mode) {
    case CreateMode::truncate:
      flags |= _O_CREAT | _O_TRUNC;
      break;
    case CreateMode::exclusive:
      flags |= _O_CREAT | _O_EXCL;
      break;
    case CreateMode::update:
      break;
    case CreateMode::append:
      flags |= _O_CREAT | _O_APPEND;
      break;
  }
  int fd = -1;
  errno = _wsopen_s(&fd, host.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
  return fd;
}
long long sys_write(int fd, const void* p, std::size_t n) {
  return _write(fd, p, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
long long sys_seek(int fd, long long off, int whence) { return _lseeki64(fd, off, whence); }
int sys_sync(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (FlushFileBuffers(h)) return 0;
  errno = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
  return -1;
}
int sys_close(int fd) { return _close(fd); }
void sys_start_writeback(int) {}  // Windows has no call that starts it without waiting
// Not on Windows: a flush there is the file's sync, the same call, and nothing
// showed it to help.
constexpr bool kFlushesBehind = false;
int sys_flush_data(int fd) { return sys_sync(fd); }
#else
int sys_open(const std::filesystem::path& host, CreateMode mode) {
  int flags = O_WRONLY | O_CLOEXEC;
  switch (mode) {
    case CreateMode::truncate:
      flags |= O_CREAT | O_TRUNC;
      break;
    case CreateMode::exclusive:
      flags |= O_CREAT | O_EXCL;
      break;
    case CreateMode::update:
      break;
    case CreateMode::append:
      flags |= O_CREAT | O_APPEND;
      break;
  }
  int fd;
  do fd = ::open(host.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}
long long sys_write(int fd, const void* p, std::size_t n) { return ::write(fd, p, n); }
long long sys_seek(int fd, long long off, int whence) { return ::lseek(fd, off, whence); }
int sys_sync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
constexpr bool kFlushesBehind = true;
int sys_flush_data(int fd) { return ::fdatasync(fd); }
// Asks the system to start writing the file's dirty pages to the disk and
// returns at once; a failure only means the later sync has more to do.
void sys_start_writeback(int fd) {
#ifdef __linux__
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}
#endif

// A large file's bytes go to the disk while more are written, so that its
// sync at the end waits for the last stretch only, not for all of them.
constexpr std::uint64_t kWritebackEvery = 8u << 20;

}  // namespace

FileWriter::FileWriter(int fd) : fd_(fd) {}

bool FileWriter::flushes_behind() { return kFlushesBehind; }

int FileWriter::stop_flushing() {
  if (!flusher_) return 0;
  const int error = flusher_->stop();
  flusher_.reset();
  return error;
}

std::optional<FileWriter> FileWriter::create(std::string_view suite_path, CreateMode mode,
                                             FileOpResult* why) {
  return create_host(host_path(suite_path), mode, why);
}

std::optional<FileWriter> FileWriter::create_host(const std::filesystem::path& host, CreateMode mode,
                                                  FileOpResult* why) {
  if (int injected = faults::detail::step(faults::Step::create)) {
    if (why) *why = failed(injected);
    return std::nullopt;
  }
  const int fd = sys_open(host, mode);
  if (fd < 0) {
    if (why) *why = failed(errno);
    return std::nullopt;
  }
  return FileWriter(fd);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_),
      unwritten_(other.unwritten_),
      unflushed_(other.unflushed_),
      flusher_(std::move(other.flusher_)) {
  other.fd_ = -1;
  other.unwritten_ = 0;
  other.unflushed_ = 0;
}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    (void)stop_flushing();
    if (fd_ >= 0) sys_close(fd_);
    fd_ = other.fd_;
    unwritten_ = other.unwritten_;
    unflushed_ = other.unflushed_;
    flusher_ = std::move(other.flusher_);
    other.fd_ = -1;
    other.unwritten_ = 0;
    other.unflushed_ = 0;
  }
  return *this;
}

FileWriter::~FileWriter() {
  (void)stop_flushing();
  if (fd_ >= 0) sys_close(fd_);
}

FileOpResult FileWriter::write(ByteSpan data) {
  if (fd_ < 0) return failed(EBADF);
  // A stretch written: flushed while more is written (the last stretch is
  // the final sync's, which a flush just before it would only delay).
  if (kFlushesBehind && unflushed_ >= kFlushBehindEvery) {
    unflushed_ = 0;
    if (!flusher_)
      flusher_ = std::make_unique<FlushBehind>([fd = fd_] {
        if (int injected = faults::detail::step(faults::Step::sync)) return injected;
        return sys_flush_data(fd) == 0 ? 0 : errno;
      });
    flusher_->ask();
  }
  if (int injected = faults::detail::step(faults::Step::write)) {
    // A device that fills up part way: half of the bytes land, then the error.
    if (data.size() > 1) (void)sys_write(fd_, data.data(), data.size() / 2);
    return failed(injected);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const long long n = sys_write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) return failed(ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  unwritten_ += data.size();
  if (unwritten_ >= kWritebackEvery) start_writeback();
  unflushed_ += data.size();
  return fine();
}

void FileWriter::start_writeback() {
  if (fd_ < 0) return;
  sys_start_writeback(fd_);
  unwritten_ = 0;
}

FileOpResult FileWriter::seek(std::uint64_t offset) {
  if (fd_ < 0) return failed(EBADF);
  if (sys_seek(fd_, static_cast<long long>(offset), SEEK_SET) < 0) return failed(errno);
  return fine();
}

std::optional<std::uint64_t> FileWriter::tell() const {
  if (fd_ < 0) return std::nullopt;
  const long long at = sys_seek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

FileOpResult FileWriter::sync() {
  if (fd_ < 0) return failed(EBADF);
  const int behind = stop_flushing();
  unflushed_ = 0;
  if (int injected = faults::detail::step(faults::Step::sync)) return failed(injected);
  if (sys_sync(fd_) != 0) return failed(errno);
  if (behind) return failed(behind);
  return fine();
}

FileOpResult FileWriter::close() {
  if (fd_ < 0) return failed(EBADF);
  // A failure behind is told here too: a later sync of the file system
  // would not see the device's error again.
  const int behind = stop_flushing();
  const int injected = faults::detail::step(faults::Step::close);
  // The descriptor is released whatever the outcome, as the system does.
  const int rc = sys_close(fd_);
  const int err = errno;
  fd_ = -1;
  if (injected) return failed(injected);
  if (rc != 0 && err != EINTR) return failed(err);
  if (behind) return failed(behind);
  return fine();
}

WriterStream::Buf::Buf(FileWriter& file) : file_(file) { setp(buf_, buf_ + sizeof buf_); }

FileOpResult WriterStream::Buf::drain() {
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(buf_, buf_ + sizeof buf_);
  if (n > 0 && failure.ok) {
    if (auto r = file_.write(ByteSpan(reinterpret_cast<const std::uint8_t*>(buf_), n)); !r) failure = r;
  }
  return failure;
}

WriterStream::Buf::int_type WriterStream::Buf::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int WriterStream::Buf::sync() { return drain() ? 0 : -1; }

WriterStream::WriterStream(FileWriter& file) : std::ostream(nullptr), buf_(file) {
  buf_.failure = fine();
  rdbuf(&buf_);
}

WriterStream::~WriterStream() = default;

FileOpResult WriterStream::finish() {
  auto r = buf_.drain();
  if (!r) setstate(std::ios::badbit);
  return r;
}

}  // namespace talvo::platform
