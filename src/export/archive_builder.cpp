/*
 * Writes entry contents one after another into a spool file and registers each with libzip as a
 * callback source over its stretch of that file. add and add_file append bytes and then call
 * add_range; the bytes are deflated only when close has libzip pull them through serve_range. The
 * spool handle and the Range objects must therefore live until the archive is closed or discarded,
 * which the destructor's order keeps. An archive that was not closed successfully is discarded.
 */
#include "export/archive_builder.h"

#include <zip.h>

#include <cstring>
#include <fstream>

#include "platform/file_reader.h"

namespace talvo::study {

namespace fs = std::filesystem;

// One entry's bytes in the spool file, served to libzip on demand.
struct ArchiveBuilder::Range {
  std::FILE* spool = nullptr;
  // `offset` and `size` stay fixed once the entry is added; `pos` counts from the start of the
  // range, not of the spool.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  std::int64_t mtime = 0;
  zip_error_t error{};
};

namespace {

zip_int64_t serve_range(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<ArchiveBuilder::Range*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // A reopened source starts again from its first byte.
      r->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // Keeps the read from running into the next entry: with size 100, pos 96 and len 8192, n is
      // 4; the next call gives 0, which tells libzip the data has ended.
      std::uint64_t n = std::min<std::uint64_t>(len, r->size - r->pos);
      if (n == 0) return 0;
      auto reader = platform::FileReader::borrow(r->spool);
      if (reader.read_at(r->offset + r->pos, std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), n)) !=
          platform::ReadStatus::ok) {
        // libzip fetches this error through ZIP_SOURCE_ERROR after a -1.
        zip_error_set(&r->error, ZIP_ER_READ, EIO);
        return -1;
      }
      r->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      if (len < sizeof(zip_stat_t)) return -1;
      zip_stat_init(st);
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      st->size = r->size;
      st->mtime = static_cast<time_t>(r->mtime);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // the builder owns the range
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

}  // namespace

std::unique_ptr<ArchiveBuilder> ArchiveBuilder::create(const fs::path& archive, std::string& error) {
  auto b = std::make_unique<ArchiveBuilder>(Passkey{});
  // The spool lies beside the archive (same disk, not a memory-backed temp).
  b->spool_path_ = archive;
  b->spool_path_ += ".spool";
  // The x mode fails when the file exists, so another run's spool is not overwritten.
  b->spool_ = std::fopen(b->spool_path_.string().c_str(), "w+bx");
  if (!b->spool_) {
    error = "cannot create the work file " + b->spool_path_.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  // Where the system allows removing an open file, nothing is left behind even
  // if the program dies; elsewhere the destructor removes it.
  b->spool_left_ = std::remove(b->spool_path_.string().c_str()) != 0;
  int err = 0;
  b->archive_ = zip_open(archive.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!b->archive_) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    error = "cannot create the archive " + archive.string() + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  return b;
}

ArchiveBuilder::ArchiveBuilder(Passkey) {}

ArchiveBuilder::~ArchiveBuilder() {
  // The archive goes first because libzip may still call serve_range for its sources, which needs
  // the ranges and the spool.
  discard();
  if (spool_) std::fclose(spool_);
  if (spool_left_) {
    std::error_code ec;
    fs::remove(spool_path_, ec);
  }
}

void ArchiveBuilder::discard() {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
}

bool ArchiveBuilder::append_spool(platform::ByteSpan bytes, std::string& error) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), spool_) != bytes.size()) {
    error = "cannot write the work file " + spool_path_.string() + ": " + std::strerror(errno);
    return false;
  }
  spool_size_ += bytes.size();
  return true;
}

bool ArchiveBuilder::add_range(std::string_view name, std::uint64_t offset, std::uint64_t size,
                               std::int64_t mtime, std::string& error) {
  auto range = std::make_unique<Range>();
  range->spool = spool_;
  range->offset = offset;
  range->size = size;
  range->mtime = mtime;
  zip_error_init(&range->error);
  zip_source_t* src = zip_source_function(archive_, serve_range, range.get());
  if (!src) {
    error = "cannot add " + std::string(name) + ": " + zip_text(archive_);
    return false;
  }
  // Stored before the source is handed over, since libzip keeps the raw pointer; the Range stays
  // at its address when the vector grows.
  ranges_.push_back(std::move(range));
  const std::string n(name);
  zip_int64_t idx = zip_file_add(archive_, n.c_str(), src, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    // zip_file_add takes the source over only when it succeeds.
    zip_source_free(src);
    error = "cannot add " + n + ": " + zip_text(archive_);
    return false;
  }
  auto i = static_cast<zip_uint64_t>(idx);
  // Level 1 is deflate's fastest.
  if (zip_set_file_compression(archive_, i, ZIP_CM_DEFLATE, 1) != 0 ||
      zip_file_set_mtime(archive_, i, static_cast<time_t>(mtime), 0) != 0) {
    error = "cannot set up " + n + ": " + zip_text(archive_);
    return false;
  }
  names_.push_back(n);
  return true;
}

bool ArchiveBuilder::add(std::string_view name, platform::ByteSpan bytes, std::int64_t mtime,
                         std::string& error) {
  // Taken before appending: after a first entry of 100 bytes, the next one starts at offset 100.
  const std::uint64_t offset = spool_size_;
  return append_spool(bytes, error) && add_range(name, offset, bytes.size(), mtime, error);
}

bool ArchiveBuilder::add_file(std::string_view name, const fs::path& source, std::int64_t mtime,
                              std::string& error) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    error = "cannot read " + source.string();
    return false;
  }
  const std::uint64_t offset = spool_size_;
  std::vector<std::uint8_t> chunk(1 << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    // The last read is usually short and ends the loop, so its bytes are appended before the state
    // is tested; an empty file makes an entry of size 0.
    auto got = static_cast<std::size_t>(in.gcount());
    if (!append_spool(platform::ByteSpan(chunk.data(), got), error)) return false;
  }
  if (in.bad()) {
    error = "cannot read " + source.string();
    return false;
  }
  return add_range(name, offset, spool_size_ - offset, mtime, error);
}

bool ArchiveBuilder::close(std::string& error) {
  if (!archive_) {
    error = "the archive is not open";
    return false;
  }
  // Buffered writes must reach the file before libzip reads the spool back, and a full disk can
  // show up here.
  if (std::fflush(spool_) != 0) {
    error = "cannot write the work file " + spool_path_.string() + ": " + std::strerror(errno);
    return false;
  }
  if (zip_close(archive_) != 0) {
    error = "cannot write the archive: " + zip_text(archive_);
    return false;  // still open: the destructor discards it
  }
  // zip_close has freed the handle, so the destructor must not discard it again.
  archive_ = nullptr;
  return true;
}

}  // namespace talvo::study
