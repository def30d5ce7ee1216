#include "study/archive_sink.h"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/file_moves.h"
#include "platform/file_writer.h"

namespace talvo::study {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

class Sink {
 public:
  Sink(std::filesystem::path work, std::filesystem::path final_name, std::vector<std::filesystem::path> later,
       std::filesystem::path* placed, std::optional<TagKey> tag)
      : work_(std::move(work)),
        final_(std::move(final_name)),
        later_(std::move(later)),
        placed_(placed),
        tag_(std::move(tag)) {
    zip_error_init(&error_);
  }
  // An unfinished work file stays: it is the caller's reservation of the
  // archive's name, removed by the caller when it gives the archive up.
  ~Sink() {
    zip_error_fini(&error_);
    if (tag_) OPENSSL_cleanse(tag_->data(), tag_->size());
  }

  zip_int64_t command(void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_STAT:
        // There is never an archive to read: libzip starts a new one.
        return fail(ZIP_ER_READ, ENOENT);
      case ZIP_SOURCE_BEGIN_WRITE:
        return begin();
      case ZIP_SOURCE_WRITE:
        return write(data, len);
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(offset_ + buffer_.size());
      case ZIP_SOURCE_SEEK_WRITE:
        return seek(data, len);
      case ZIP_SOURCE_COMMIT_WRITE:
        return commit();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        tagger_.reset();
        file_.reset();
        return 0;
      case ZIP_SOURCE_REMOVE:
        tagger_.reset();  // its reader lets the file go
        file_.reset();
        if (auto r = platform::remove_host_file(work_); !r) return fail(ZIP_ER_REMOVE, r.code);
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, len);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_FREE:
        return 0;  // the caller of command() deletes the sink
      default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

 private:
  zip_int64_t fail(int zip_code, int system_code) {
    zip_error_set(&error_, zip_code, system_code);
    return -1;
  }
  zip_int64_t fail_write(const platform::FileOpResult& r) {
    return fail(ZIP_ER_WRITE, r.code ? r.code : EIO);
  }

  zip_int64_t begin() {
    platform::FileOpResult why;
    file_ = platform::FileWriter::create_host(work_, platform::CreateMode::truncate, &why);
    if (!file_) return fail(ZIP_ER_TMPOPEN, why.code ? why.code : EIO);
    buffer_.clear();
    buffer_.reserve(kBufferSize);
    offset_ = 0;
    size_ = 0;
    tagger_.reset();
    if (tag_) tagger_.emplace(work_, *tag_);
    rewritten_ = false;
    return 0;
  }

  bool drain(platform::FileOpResult& r) {
    if (buffer_.empty()) return true;
    r = file_->write(platform::ByteSpan(buffer_.data(), buffer_.size()));
    if (!r) return false;
    offset_ += buffer_.size();
    if (offset_ > size_) size_ = offset_;
    buffer_.clear();
    return true;
  }

  zip_int64_t write(const void* data, zip_uint64_t len) {
    if (!file_) return fail(ZIP_ER_INTERNAL, 0);
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Bytes given to the tagger as final are written again: its tag is of no
    // use, and the finished file is read back instead.
    if (tagger_ && len && offset_ + buffer_.size() < tagger_->settled()) rewritten_ = true;
    if (buffer_.size() + len > kBufferSize) {
      platform::FileOpResult r;
      if (!drain(r)) return fail_write(r);
    }
    if (len >= kBufferSize) {
      if (auto r = file_->write(platform::ByteSpan(p, len)); !r) return fail_write(r);
      offset_ += len;
      if (offset_ > size_) size_ = offset_;
    } else {
      buffer_.insert(buffer_.end(), p, p + len);
    }
    return static_cast<zip_int64_t>(len);
  }

  zip_int64_t seek(void* data, zip_uint64_t len) {
    if (!file_) return fail(ZIP_ER_INTERNAL, 0);
    platform::FileOpResult r;
    if (!drain(r)) return fail_write(r);
    const zip_int64_t to = zip_source_seek_compute_offset(offset_, size_, data, len, &error_);
    if (to < 0) return -1;
    if (auto s = file_->seek(static_cast<std::uint64_t>(to)); !s)
      return fail(ZIP_ER_SEEK, s.code ? s.code : EIO);
    offset_ = static_cast<std::uint64_t>(to);
    // libzip goes back only to write an entry's local header again once its
    // data is written (then on to the end): what lies before is final.
    if (tagger_ && offset_ < size_) tagger_->settle(offset_);
    return 0;
  }

  zip_int64_t commit() {
    if (!file_) return fail(ZIP_ER_INTERNAL, 0);
    platform::FileOpResult r;
    if (!drain(r)) {
      file_.reset();
      return fail_write(r);
    }
    if (tag_ && seal() < 0) {
      tagger_.reset();
      file_.reset();
      return -1;
    }
    if (!(r = file_->sync()) || !(r = file_->close())) {
      file_.reset();
      return fail_write(r);
    }
    file_.reset();
    if (final_.empty()) return 0;
    auto moved = platform::move_new_host(work_, final_);
    // The move never replaces, so a name taken since it was reserved only
    // sends the archive on to the next name.
    for (std::size_t i = 0; !moved && moved.code == EEXIST && i < later_.size(); ++i) {
      moved = platform::move_new_host(work_, later_[i]);
      if (moved && placed_) *placed_ = later_[i];
    }
    if (!moved) return fail(moved.code == EEXIST ? ZIP_ER_EXISTS : ZIP_ER_RENAME, moved.code);
    return 0;
  }

  // Writes the tag over the placeholder digits that end the archive.
  // 0, or -1 with the error set.
  zip_int64_t seal() {
    if (size_ < kTagDigits) return fail(ZIP_ER_INTERNAL, 0);
    const std::uint64_t covered = size_ - kTagDigits;
    std::string why;
    std::optional<std::string> tag;
    if (tagger_ && !rewritten_ && tagger_->settled() <= covered) {
      tag = tagger_->finish(covered, why);
      if (!tag) return fail(ZIP_ER_READ, EIO);
    } else {
      tagger_.reset();
      tag = tag_of_file(work_, covered, *tag_, why);
      if (!tag) return fail(ZIP_ER_READ, errno ? errno : EIO);
    }
    tagger_.reset();
    platform::FileOpResult r;
    if (!(r = file_->seek(covered)) || !(r = file_->write(std::string_view(*tag)))) return fail_write(r);
    offset_ = size_;
    return 0;
  }

  std::filesystem::path work_, final_;
  std::vector<std::filesystem::path> later_;
  std::filesystem::path* placed_;
  std::optional<TagKey> tag_;
  std::optional<platform::FileWriter> file_;
  // Hashes the bytes as they become final (with a tag key).
  std::optional<FileTagger> tagger_;
  bool rewritten_ = false;  // a byte the tagger took as final was written again
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_ = 0;  // the file's offset (the buffer's bytes follow it)
  std::uint64_t size_ = 0;    // bytes in the file
  zip_error_t error_{};
};

zip_int64_t sink_command(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* sink = static_cast<Sink*>(user);
  const zip_int64_t r = sink->command(data, len, cmd);
  if (cmd == ZIP_SOURCE_FREE) std::unique_ptr<Sink> owned(sink);
  return r;
}

}  // namespace

zip_source_t* make_archive_sink(const std::filesystem::path& work, const std::filesystem::path& final_name,
                                zip_error_t* error, std::vector<std::filesystem::path> later,
                                std::filesystem::path* placed, std::optional<TagKey> tag) {
  if (placed) *placed = final_name;
  auto sink = std::make_unique<Sink>(work, final_name, std::move(later), placed, std::move(tag));
  zip_source_t* src = zip_source_function_create(sink_command, sink.get(), error);
  if (src) (void)sink.release();  // libzip owns it now and frees it by ZIP_SOURCE_FREE
  return src;
}

}  // namespace talvo::study
