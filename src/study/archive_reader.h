#pragma once
// Reading an export archive as its readers do: the enciphered directory
// (DIRFILE) and the entries it describes, deciphered with the shared scheme.
// Every read is bounded: no entry beyond the size its line allows, no
// directory beyond 16 MB, whatever the archive declares.
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "study/zip_layout.h"

struct zip;

namespace talvo::study {

inline constexpr std::uint64_t kDirectoryLimit = 16u * 1024 * 1024;
// The most the cipher deciphers in one call: whole blocks that an int counts.
inline constexpr std::uint64_t kCipherLimit = 0x7ffffff8u;

enum class EntryKind { live, sham, decoy, client, sham_client };
std::string_view kind_name(EntryKind k);

// One line of DIRFILE.
struct DirLine {
  std::string entry;
  std::uint64_t name_length = 0;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  std::uint32_t attr = 0;
  std::string stretched;

  EntryKind kind() const;
  // The original name as far as the stretched name keeps it (128 characters).
  std::string original_name() const;
  bool name_cut() const { return name_length > stretched.size() && kind() != EntryKind::decoy; }
};

// The lines of a deciphered directory text (zero padding at its end allowed).
// Nothing, with the first fault in `error`, when a line is malformed.
std::optional<std::vector<DirLine>> parse_directory(std::string_view text, std::string& error);

// "cid/SMR/A12" -> "cid/SMR/" and 12: the name of an A entry (a client
// folder, a protocol folder, possibly empty, then A and digits).
std::optional<std::pair<std::string, long>> a_entry(const std::string& name);

// The text of a failure that names bytes from an archive, with every control
// byte shown as \xHH, so that a name cannot start a line of its own.
std::string shown(std::string_view text);

inline constexpr std::string_view kChangedOrWrongKey =
    "the archive was changed after it was written, or this is not the study's key";
inline constexpr std::string_view kWrongKey =
    "the key does not open this archive: wrong study name or key suffix";
inline constexpr std::string_view kFirstFormat =
    "an archive of the first format: its entries' checksums are checked, but a change made with new "
    "checksums cannot be told, and its key is weak";

class SealedArchive {
 public:
  // An archive up to `read_whole_up_to` bytes is read whole and opened from
  // memory: each entry then costs no seek and no read of the file (40,000
  // small entries cost 240,000 seeks and 80,000 reads, most of a verify's
  // time). A larger one is read from the file.
  static constexpr std::uint64_t kReadWholeUpTo = 32u << 20;
  static std::unique_ptr<SealedArchive> open(const std::filesystem::path& path, std::string& error,
                                             std::uint64_t read_whole_up_to = kReadWholeUpTo);
  ~SealedArchive();
  SealedArchive(const SealedArchive&) = delete;
  SealedArchive& operator=(const SealedArchive&) = delete;

  // 2 for an archive whose comment carries its tag, 1 for one without.
  int format() const { return format_; }
  // Why the archive is not laid out as the export writes one (empty when it
  // is): nothing is read from such an archive.
  const std::string& layout_error() const { return layout_error_; }
  // Format 2: whether the tag, under the tag key of `key`, matches every
  // byte before it; false with the reason otherwise. Format 1: true.
  bool authenticate(const std::string& key, std::string& error) const;

  const std::vector<std::string>& names() const { return names_; }
  bool has(std::string_view name) const { return index_.count(std::string(name)) != 0; }
  // The entry's stored bytes when it holds at most `limit` bytes; nothing,
  // with the reason, otherwise. The entry is read to its end, so a CRC or
  // inflate failure is one. Safe to call from several threads at once (the
  // reads themselves take turns). The bytes are read into `storage`, whose
  // allocation is kept (a buffer used before saves allocating and clearing
  // one).
  std::optional<platform::Bytes> read(std::string_view name, std::uint64_t limit, std::string& error,
                                      platform::Bytes storage = {}) const;
  // Reads the entry to its end, holding 64 KB at a time: false, with the
  // reason, when its bytes are damaged.
  bool check(std::string_view name, std::string& error) const;

 private:
  struct Passkey {};

 public:
  explicit SealedArchive(Passkey) {}

 private:
  struct Opened;
  // Opens entry `name`; nothing, with the reason, when it cannot be read.
  std::optional<Opened> open_entry(const std::string& name, std::string& error) const;

  zip* archive_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t file_size_ = 0;
  int format_ = 1;
  std::string layout_error_;
  std::string tag_;                    // format 2: the tag the comment holds
  mutable std::string authenticated_;  // the key whose tag matched
  platform::Bytes whole_;              // a small archive's bytes, which libzip reads from memory
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint64_t> index_;  // the first entry of each name
  mutable std::mutex reading_;                            // libzip reads one entry at a time
};

// The key of an archive: the study name reversed in upper case, then the suffix.
std::string key_from_study(std::string_view study_name, std::string_view suffix);

// DIRFILE read (at most 16 MB), deciphered and parsed, once the archive's
// layout and (format 2) its tag have been found as written. Nothing, with the
// reason, also when the directory is empty or cut, names an entry the archive
// lacks, or the archive holds an enciphered entry it does not name.
std::optional<std::vector<DirLine>> read_directory(const SealedArchive& a, const std::string& key,
                                                   std::string& error);

// read_directory without its tag check, which the caller makes at the same
// time with a TagCheck: nothing read may be reported or acted on before that
// check has passed. The layout is still checked first: it bounds every read.
std::optional<std::vector<DirLine>> read_directory_untagged(const SealedArchive& a, const std::string& key,
                                                            std::string& error);

// read_directory's tag check (SealedArchive::authenticate) on a thread of its
// own, started at once, so that the entries can be read and deciphered
// meanwhile. The destructor waits for it.
class TagCheck {
 public:
  TagCheck(const SealedArchive& a, const std::string& key);
  // Waits for the check: true when the tag matched (or the archive has none),
  // false with the reason.
  bool passed(std::string& error);

 private:
  std::future<std::pair<bool, std::string>> result_;
  std::optional<std::pair<bool, std::string>> got_;
};

// What read_deciphered deciphers of an entry it reads whole.
enum class Deciphering {
  whole,
  // Only the last block; the others stay as stored. Enough to check the
  // block padding of an entry whose bytes are not compared with another's.
  last_block,
};

// An entry read (at most `limit` bytes, which must be a multiple of 8; its
// CRC checked) into `storage` and deciphered under `key`.
std::optional<platform::Bytes> read_deciphered(const SealedArchive& a, std::string_view name,
                                               std::uint64_t limit, const std::string& key,
                                               std::string& error, Deciphering how = Deciphering::whole,
                                               platform::Bytes storage = {});

inline std::uint64_t round_up8(std::uint64_t n) { return (n + 7) / 8 * 8; }

// Checks every line against its entry; one text per inconsistency.
std::vector<std::string> verify_archive(const SealedArchive& a, const std::string& key);

// The lines of `talvo-unseal list`: per directory line the entry, kind,
// original name ("-" for a decoy), size, time (UTC) and attribute, separated
// by tabs. Nothing, with the reason in `error`, when the directory cannot be
// read.
std::optional<std::vector<std::string>> list_archive(const SealedArchive& a, const std::string& key,
                                                     std::string& error);
// Seconds since 1970 as "YYYY-MM-DD HH:MM:SS" (UTC); the plain number when
// the date lies outside the calendar.
std::string utc_text(std::int64_t seconds);

// Writes the live and sham files and the client records under `dir`; refuses
// names that would leave it and never replaces a file. One text per problem.
// `written`, when given, receives the path of each file written, in order.
std::vector<std::string> extract_archive(const SealedArchive& a, const std::string& key,
                                         const std::filesystem::path& dir,
                                         std::vector<std::filesystem::path>* written = nullptr);

}  // namespace talvo::study
