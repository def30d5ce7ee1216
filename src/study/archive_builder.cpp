/*
 * Feeds libzip with entries that are deflated beforehand, through a source callback that takes
 * each one from the worker pipeline. add() ties an Entry to a libzip source but makes no bytes.
 * close() moves the jobs into the pipeline and calls zip_close(), during which serve_entry() waits
 * for each entry, copies its bytes out and releases them. A job's failure travels back two ways:
 * as a libzip error that stops the writing, and in failure_, which holds the readable reason.
 * Entries must be added between create() and close().
 */
#include "study/archive_builder.h"

#include <zip.h>

#include <algorithm>
#include <cstring>

#include "platform/file_reader.h"
#include "platform/work_names.h"
#include "study/archive_sink.h"

namespace talvo::study {

namespace fs = std::filesystem;

// One listed entry, served to libzip from the pipeline.
struct ArchiveBuilder::Entry {
  ArchiveBuilder* owner = nullptr;
  // Position in entries_ and, since close() hands the jobs over in that order, also the entry's
  // number in the pipeline.
  std::size_t index = 0;
  std::int64_t mtime = 0;
  EntryJob job;  // handed to the pipeline when the archive is written
  std::function<void()> reached;
  const Deflated* data = nullptr;  // while libzip reads the entry
  std::uint64_t pos = 0;
  // What libzip asks again after reading the entry, when its bytes are gone.
  bool known = false, released = false;
  std::uint64_t size = 0, comp_size = 0;
  std::uint32_t crc = 0;
  zip_error_t error{};

  // The made entry, waiting for it; nothing (with the reason noted) on failure.
  const Deflated* made() {
    // The pipeline exists only while close() runs, so a request for bytes at any other time is
    // refused.
    if (!owner->pipeline_) {
      zip_error_set(&error, ZIP_ER_INTERNAL, 0);
      return nullptr;
    }
    // Cleared after the call, because both STAT and OPEN can come through here and the callback
    // must run once per entry.
    if (reached) {
      reached();
      reached = nullptr;
    }
    const MadeEntry& m = owner->pipeline_->wait(index);
    if (!m.data) {
      owner->note_failure(index, m);
      zip_error_set(&error, ZIP_ER_READ, 0);
      return nullptr;
    }
    // Copied out of the pipeline's result so that STAT can still answer after done() has released
    // the bytes.
    size = m.data->size;
    comp_size = m.data->data.size();
    crc = m.data->crc;
    known = true;
    return &*m.data;
  }

  // Drops the pointer before the release, as it points into the result the pipeline lets go.
  void done() {
    data = nullptr;
    released = true;
    if (owner->pipeline_) owner->pipeline_->release(index);
  }
};

namespace {

zip_int64_t serve_entry(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* e = static_cast<ArchiveBuilder::Entry*>(user);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // Opened once: a second reading finds the bytes released.
      if (e->known && e->released) {
        zip_error_set(&e->error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      e->data = e->made();
      e->pos = 0;
      return e->data ? 0 : -1;
    case ZIP_SOURCE_READ: {
      if (!e->data) {
        zip_error_set(&e->error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      // Copies at most what is left: with 10 deflated bytes, pos 8 and len 8, n is 2 and pos
      // becomes 10. The next read gives 0, which tells libzip the entry has ended.
      const std::uint64_t n = std::min<std::uint64_t>(len, e->data->data.size() - e->pos);
      if (n) std::memcpy(data, e->data->data.data() + e->pos, n);
      e->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      // libzip reads each new entry once: its bytes can go.
      e->done();
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      // libzip may ask for the sizes before it opens the entry. They are known only once the entry
      // is deflated, so this can block until its job is done.
      if (!e->known && !e->made()) return -1;
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // Deflated already, with its sizes and CRC: libzip copies it as it is.
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
      st->size = e->size;
      st->comp_size = e->comp_size;
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = e->crc;
      st->mtime = static_cast<time_t>(e->mtime);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&e->error, data, len);
    case ZIP_SOURCE_FREE:
      return 0;  // the builder owns the entry
    case ZIP_SOURCE_SUPPORTS:
      // No seek command is listed, so libzip reads the entry forward only. The -1 ends the
      // argument list.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&e->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_text(zip_t* za) { return zip_strerror(za); }

MadeEntry failed(std::string why) {
  MadeEntry m;
  m.error = std::move(why);
  return m;
}

MadeEntry deflated(platform::ByteSpan bytes, DeflateMode mode) {
  MadeEntry m;
  m.data = deflate_bytes(bytes, mode);
  if (!m.data) m.error = "out of memory while deflating";
  return m;
}

}  // namespace

EntryJob bytes_job(platform::Bytes bytes, DeflateMode mode) {
  // Taken before the move below empties `bytes`. Input and output are in memory together while the
  // job runs, so 1000 bytes are charged as 2000 against the budget.
  const std::uint64_t cost = 2 * bytes.size();
  return {cost, [b = std::move(bytes), mode] { return deflated(b, mode); }};
}

// The file is opened only when the job runs. The buffer has the size given at listing, and a read
// that does not succeed for it fails the entry.
EntryJob file_job(fs::path source, std::uint64_t size, DeflateMode mode) {
  return {2 * size, [source = std::move(source), size, mode] {
            auto reader = platform::FileReader::open(source);
            if (!reader) return failed("cannot read " + source.string());
            platform::Bytes bytes(size);
            if (reader->read_at(0, bytes) != platform::ReadStatus::ok)
              return failed("cannot read " + source.string() + " (it changed while it was being exported)");
            return deflated(bytes, mode);
          }};
}

std::unique_ptr<ArchiveBuilder> ArchiveBuilder::create(const fs::path& archive, std::string& error,
                                                       std::vector<fs::path> later,
                                                       std::optional<TagKey> tag) {
  auto b = std::make_unique<ArchiveBuilder>(Passkey{});
  const fs::path work = platform::reservation_name_host(archive);
  zip_error_t ze;
  zip_error_init(&ze);
  const bool tagged = tag.has_value();
  // The sink is given the address of placed_, which stays valid because the builder lives on the
  // heap and is not moved.
  zip_source_t* sink = make_archive_sink(work, archive, &ze, std::move(later), &b->placed_, std::move(tag));
  if (sink) {
    b->archive_ = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &ze);
    // libzip takes over the source only when the open succeeds; otherwise it is still ours to
    // free.
    if (!b->archive_) zip_source_free(sink);
  }
  if (b->archive_ && tagged) {
    // The comment ends the file: its placeholder digits are where the sink
    // writes the tag.
    const std::string comment = tag_comment_placeholder();
    if (zip_set_archive_comment(b->archive_, comment.c_str(), static_cast<zip_uint16_t>(comment.size())) !=
        0) {
      // The text is read from archive_ before the return, which destroys the builder and with it
      // discards the archive.
      error = "cannot create the archive " + archive.string() + ": " + zip_strerror(b->archive_);
      zip_error_fini(&ze);
      return nullptr;
    }
  }
  if (!b->archive_) {
    error = "cannot create the archive " + archive.string() + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  zip_error_fini(&ze);
  return b;
}

ArchiveBuilder::ArchiveBuilder(Passkey) {}

ArchiveBuilder::~ArchiveBuilder() {
  // libzip's sources hold raw pointers to the entries, so the archive is given up while they still
  // exist.
  discard();
  pipeline_.reset();  // stops the workers before the entries go
}

void ArchiveBuilder::discard() {
  if (archive_) zip_discard(archive_);
  // Clearing the pointer makes a second discard() harmless and makes add() and close() refuse from
  // then on.
  archive_ = nullptr;
}

void ArchiveBuilder::note_failure(std::size_t index, const MadeEntry& m) {
  // Only the first failure is kept. The error is never left empty, since close() takes a non-empty
  // one as the sign that a job failed.
  if (!failure_.error.empty()) return;
  failure_.error = m.error.empty() ? "cannot make the entry " + names_[index] : m.error;
  failure_.cipher_code = m.cipher_code;
  failure_.failed = index;
}

bool ArchiveBuilder::add(std::string_view name, std::int64_t mtime, EntryJob job,
                         std::function<void()> reached, std::string& error) {
  if (!archive_ || pipeline_) {
    error = "the archive is not open for new entries";
    return false;
  }
  auto entry = std::make_unique<Entry>();
  entry->owner = this;
  entry->index = entries_.size();
  entry->mtime = mtime;
  entry->job = std::move(job);
  entry->reached = std::move(reached);
  zip_error_init(&entry->error);
  zip_source_t* src = zip_source_function(archive_, serve_entry, entry.get());
  const std::string n(name);
  if (!src) {
    error = "cannot add " + n + ": " + zip_text(archive_);
    return false;
  }
  // Stored before libzip gets the source, so the entry has its lasting owner by then. If
  // zip_file_add() fails, the source stays ours: it is freed first, then the entry it points to.
  entries_.push_back(std::move(entry));
  zip_int64_t idx = zip_file_add(archive_, n.c_str(), src, ZIP_FL_ENC_GUESS);
  if (idx < 0) {
    zip_source_free(src);
    entries_.pop_back();
    error = "cannot add " + n + ": " + zip_text(archive_);
    return false;
  }
  if (zip_file_set_mtime(archive_, static_cast<zip_uint64_t>(idx), static_cast<time_t>(mtime), 0) != 0) {
    error = "cannot set up " + n + ": " + zip_text(archive_);
    return false;
  }
  names_.push_back(n);
  return true;
}

CloseResult ArchiveBuilder::close(unsigned workers, std::uint64_t budget) {
  CloseResult r;
  if (!archive_ || pipeline_) {
    r.error = "the archive is not open";
    return r;
  }
  std::vector<EntryJob> jobs;
  jobs.reserve(entries_.size());
  for (auto& e : entries_) jobs.push_back(std::move(e->job));
  // Must exist before zip_close(), which calls serve_entry() from inside.
  pipeline_ = std::make_unique<EntryPipeline>(std::move(jobs), workers, budget);
  const bool written = zip_close(archive_) == 0;
  // A successful zip_close() has freed the archive, so discard() must not see the pointer again.
  if (written) archive_ = nullptr;
  pipeline_.reset();
  if (written) {
    r.ok = true;
    return r;
  }
  // Still open: discard() or the destructor gives it up.
  if (!failure_.error.empty()) return failure_;
  // Reached when no job noted a failure, for instance when the output could not be written;
  // libzip's own text is then the reason.
  r.error = "cannot write the archive: " + zip_text(archive_);
  return r;
}

}  // namespace talvo::study
