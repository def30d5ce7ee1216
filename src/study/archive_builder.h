#pragma once
// Builds a zip archive whose entries are all deflated. Entries are listed
// first, each with a job that makes its deflated bytes; when the archive is
// closed, worker threads make the entries ahead of libzip, which writes each
// one as it comes without compressing it again. Only the entries in flight are
// held in memory, within a budget.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "study/archive_tag.h"
#include "study/entry_pipeline.h"

struct zip;

namespace talvo::study {

struct CloseResult {
  bool ok = false;
  std::string error;       // why the archive was not written
  int cipher_code = 0;     // nonzero when a job's cipher failed
  std::size_t failed = 0;  // the entry whose job failed (when cipher_code)
  explicit operator bool() const { return ok; }
};

class ArchiveBuilder {
 public:
  // Starts the new archive `archive` (a host path). It is written as
  // its reservation, `archive` + ".part" (emptied if it exists: the caller's
  // reservation) and takes the name `archive` only when it is complete,
  // never replacing a file there (or, when that name was taken meanwhile,
  // the first free one of `later`: placed() says which); an archive given up
  // leaves the work file for the caller to remove. With a `tag` key the
  // archive is of the second format: its comment carries the tag of all its
  // bytes (archive_tag.h). Nothing, with the reason in `error`, on failure.
  static std::unique_ptr<ArchiveBuilder> create(const std::filesystem::path& archive, std::string& error,
                                                std::vector<std::filesystem::path> later = {},
                                                std::optional<TagKey> tag = std::nullopt);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Lists an entry with `mtime` (seconds since 1970 UTC) as its time; `job`
  // makes its bytes when the archive is written, and `reached` (which may be
  // empty) runs on the writing thread when the writing reaches the entry.
  bool add(std::string_view name, std::int64_t mtime, EntryJob job, std::function<void()> reached,
           std::string& error);
  // Writes the archive with `workers` threads making entries, holding at most
  // `budget` bytes of entries at once. On failure nothing is written.
  CloseResult close(unsigned workers, std::uint64_t budget);
  // Gives the archive up; nothing is written by libzip.
  void discard();

  const std::vector<std::string>& names() const { return names_; }
  // The name the archive took once close() succeeded.
  const std::filesystem::path& placed() const { return placed_; }

  struct Entry;

 private:
  struct Passkey {};

 public:
  explicit ArchiveBuilder(Passkey);

 private:
  void note_failure(std::size_t index, const MadeEntry& m);

  zip* archive_ = nullptr;
  std::filesystem::path placed_;
  CloseResult failure_;  // the first job that failed
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::string> names_;
  std::unique_ptr<EntryPipeline> pipeline_;
};

// Jobs for the usual entries: bytes already in memory, and a host file read
// when the job runs, both deflated as `mode` says.
EntryJob bytes_job(platform::Bytes bytes, DeflateMode mode);
EntryJob file_job(std::filesystem::path source, std::uint64_t size, DeflateMode mode);

}  // namespace talvo::study
