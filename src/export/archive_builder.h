#pragma once
// Builds a zip archive whose entries are all deflated, holding at most one
// entry's bytes in memory at a time: each entry's bytes go to a spool file
// beside the archive when they are added, and libzip reads them back from
// there, range by range, when the archive is closed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

struct zip;

namespace talvo::study {

class ArchiveBuilder {
 public:
  // Opens `archive` (a host path: an empty file the caller created, or no
  // file) as a new archive. Nothing, with the reason in `error`, on failure.
  static std::unique_ptr<ArchiveBuilder> create(const std::filesystem::path& archive, std::string& error);
  ~ArchiveBuilder();
  ArchiveBuilder(const ArchiveBuilder&) = delete;
  ArchiveBuilder& operator=(const ArchiveBuilder&) = delete;

  // Adds an entry with `bytes` as its content and `mtime` (seconds since
  // 1970 UTC) as its time.
  bool add(std::string_view name, platform::ByteSpan bytes, std::int64_t mtime, std::string& error);
  // Adds an entry with the content of the host file `source`, copied now.
  bool add_file(std::string_view name, const std::filesystem::path& source, std::int64_t mtime,
                std::string& error);
  // Writes the archive. False (archive not written) with the reason.
  bool close(std::string& error);
  // Gives the archive up; nothing is written by libzip.
  void discard();

  const std::vector<std::string>& names() const { return names_; }

  struct Range;

 private:
  struct Passkey {};

 public:
  explicit ArchiveBuilder(Passkey);

 private:
  bool append_spool(platform::ByteSpan bytes, std::string& error);
  bool add_range(std::string_view name, std::uint64_t offset, std::uint64_t size, std::int64_t mtime,
                 std::string& error);

  zip* archive_ = nullptr;
  std::FILE* spool_ = nullptr;
  std::filesystem::path spool_path_;  // removed at once where the system allows
  bool spool_left_ = false;           // removal failed while open: remove when closed
  std::uint64_t spool_size_ = 0;
  std::vector<std::unique_ptr<Range>> ranges_;
  std::vector<std::string> names_;
};

}  // namespace talvo::study
