#include "study/archive_reader.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "cipher/bf_scheme.h"
#include "platform/file_reader.h"
#include "platform/host_names.h"
#include "platform/zip_open.h"
#include "study/archive_tag.h"
#include "study/settings.h"

namespace talvo::study {

namespace fs = std::filesystem;
using platform::Bytes;

std::string_view kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::live:
      return "live";
    case EntryKind::sham:
      return "sham";
    case EntryKind::decoy:
      return "decoy";
    case EntryKind::client:
      return "client";
    case EntryKind::sham_client:
      return "sham client";
  }
  return "?";
}

namespace {

bool ends_with(std::string_view s, std::string_view t) {
  return s.size() >= t.size() && s.substr(s.size() - t.size()) == t;
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

EntryKind DirLine::kind() const {
  if (ends_with(entry, "/B1")) return EntryKind::client;
  if (ends_with(entry, "/B2")) return EntryKind::sham_client;
  if (attr != 0) return EntryKind::sham;
  if (name_length == 5 && ends_with(stretched, "dummy")) return EntryKind::decoy;
  return EntryKind::live;
}

std::string DirLine::original_name() const {
  if (kind() == EntryKind::decoy) return {};
  return stretched.substr(0, std::min<std::uint64_t>(name_length, stretched.size()));
}

std::optional<std::vector<DirLine>> parse_directory(std::string_view text, std::string& error) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::vector<DirLine> lines;
  if (text.empty()) return lines;
  std::size_t number = 0;
  while (true) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::string_view f[6];
    std::string_view rest = line;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
      std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos)
        ok = false;
      else {
        f[i] = rest.substr(0, comma);
        rest.remove_prefix(comma + 1);
      }
    }
    f[5] = rest;
    DirLine d;
    if (ok) {
      d.entry = std::string(f[0]);
      d.stretched = std::string(f[5]);
      ok = !d.entry.empty() && parse_number(f[1], d.name_length) && parse_number(f[2], d.size) &&
           parse_number(f[3], d.time) && parse_number(f[4], d.attr);
    }
    if (!ok) {
      error = "directory line " + std::to_string(number) + " is malformed";
      return std::nullopt;
    }
    lines.push_back(std::move(d));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

namespace {

// The archive opened from `bytes`, which must outlive it; null when it is
// larger than `up_to`, cannot be read or is no zip archive (the caller then
// opens the file, which reports why).
zip_t* open_from_memory(const fs::path& path, std::uint64_t up_to, Bytes& bytes) {
  if (up_to == 0) return nullptr;
  auto file = platform::FileReader::open(path);
  if (!file || file->size() > up_to) return nullptr;
  auto all = file->read_all();
  if (!all) return nullptr;
  bytes = std::move(*all);
  zip_error_t ze;
  zip_error_init(&ze);
  zip_t* za = nullptr;
  if (zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze)) {
    za = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!za) zip_source_free(src);
  }
  zip_error_fini(&ze);
  if (!za) Bytes().swap(bytes);
  return za;
}

}  // namespace

namespace {

bool is_tag(std::string_view digits) {
  return digits.size() == kTagDigits &&
         digits.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::unique_ptr<SealedArchive> SealedArchive::open(const fs::path& path, std::string& error,
                                                   std::uint64_t read_whole_up_to) {
  Bytes whole;
  int err = 0;
  zip_t* za = open_from_memory(path, read_whole_up_to, whole);
  if (!za) za = platform::open_zip(path, ZIP_RDONLY, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    error = "cannot open " + platform::bytes_from_path(path) + ": " + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return nullptr;
  }
  auto a = std::make_unique<SealedArchive>(Passkey{});
  a->archive_ = za;
  a->path_ = path;
  a->whole_ = std::move(whole);  // the buffer stays where it is
  zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    a->names_.push_back(name ? name : "");
    a->index_.try_emplace(a->names_.back(), static_cast<std::uint64_t>(i));
  }

  // The layout as the archive's own records give it, checked before any
  // entry is read.
  std::optional<ZipLayout> layout;
  if (!a->whole_.empty()) {
    const Bytes& bytes = a->whole_;
    a->file_size_ = bytes.size();
    layout = read_zip_layout(
        [&bytes](std::uint64_t at, std::span<std::uint8_t> out) {
          if (at > bytes.size() || out.size() > bytes.size() - at) return false;
          std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
          return true;
        },
        bytes.size(), a->layout_error_);
  } else if (auto file = platform::FileReader::open(path)) {
    a->file_size_ = file->size();
    layout = read_zip_layout(
        [&file](std::uint64_t at, std::span<std::uint8_t> out) {
          return file->read_at(at, out) == platform::ReadStatus::ok;
        },
        a->file_size_, a->layout_error_);
  } else {
    a->layout_error_ = "cannot read " + platform::bytes_from_path(path);
  }
  if (layout) {
    if (layout->entries.size() != a->names_.size()) {
      a->layout_error_ = "the zip library and the central directory disagree on the entries";
    } else {
      for (std::size_t i = 0; i < a->names_.size(); ++i) {
        if (layout->entries[i].name != a->names_[i]) {
          a->layout_error_ = "the zip library and the central directory disagree on the entries";
          break;
        }
      }
    }
    const std::string& comment = layout->comment;
    if (comment.compare(0, kTagPrefix.size() - 2, kTagPrefix.substr(0, kTagPrefix.size() - 2)) == 0) {
      // "talvo-archive ": a format of ours, which must be the second.
      if (comment.size() == kTagPrefix.size() + kTagDigits &&
          comment.compare(0, kTagPrefix.size(), kTagPrefix) == 0 &&
          is_tag(std::string_view(comment).substr(kTagPrefix.size()))) {
        a->format_ = 2;
        a->tag_ = comment.substr(kTagPrefix.size());
      } else if (a->layout_error_.empty()) {
        a->layout_error_ = "the archive's comment is no tag of a format this program reads";
      }
    }
  }
  return a;
}

bool SealedArchive::authenticate(const std::string& key, std::string& error) const {
  if (format_ != 2) return true;
  if (!authenticated_.empty() && authenticated_ == key) return true;
  const auto keys = cipher::archive_keys(key);
  if (!keys) {
    error = "the archive's keys cannot be derived";
    return false;
  }
  // The tag is the last 64 bytes of the file (its comment ends the file).
  const std::uint64_t covered = file_size_ - kTagDigits;
  std::optional<std::string> tag;
  if (!whole_.empty())
    tag = tag_of_bytes(platform::ByteSpan(whole_.data(), static_cast<std::size_t>(covered)), keys->tag);
  else
    tag = tag_of_file(path_, covered, keys->tag, error);
  if (!tag) {
    if (error.empty()) error = "the archive's tag cannot be computed";
    return false;
  }
  if (!same_tag(*tag, tag_)) {
    error = std::string(kChangedOrWrongKey);
    return false;
  }
  authenticated_ = key;
  return true;
}

SealedArchive::~SealedArchive() {
  if (archive_) zip_discard(archive_);
}

struct SealedArchive::Opened {
  struct Close {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
  };
  std::unique_ptr<zip_file_t, Close> file;
  std::uint64_t size = 0;    // as the zip's directory declares it
  std::uint64_t stored = 0;  // bytes stored in the archive, 0 when unknown
};

std::optional<SealedArchive::Opened> SealedArchive::open_entry(const std::string& n,
                                                               std::string& error) const {
  auto at = index_.find(n);
  if (at == index_.end()) {
    error = n + ": no such entry";
    return std::nullopt;
  }
  zip_stat_t st;
  if (zip_stat_index(archive_, at->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    error = n + ": cannot be read";
    return std::nullopt;
  }
  Opened o;
  o.size = st.size;
  o.stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  o.file.reset(zip_fopen_index(archive_, at->second, 0));
  if (!o.file) {
    error = n + ": cannot be opened: " + zip_strerror(archive_);
    return std::nullopt;
  }
  return o;
}

namespace {

// Why a read that returned `got` (0 or less) before the declared size failed.
std::string failed_read(zip_file_t* f, const std::string& n, zip_int64_t got) {
  return n + ": damaged: " + (got < 0 ? std::string(zip_file_strerror(f)) : "shorter than declared");
}

// Reads past the declared size: libzip checks the CRC on the read that finds
// the end, and an entry that goes on is as damaged as one that fails it.
bool reaches_end(zip_file_t* f, const std::string& n, std::string& error) {
  unsigned char extra = 0;
  const zip_int64_t got = zip_fread(f, &extra, 1);
  if (got == 0) return true;
  error = got < 0 ? n + ": damaged: " + zip_file_strerror(f) : n + ": damaged: longer than declared";
  return false;
}

}  // namespace

std::optional<Bytes> SealedArchive::read(std::string_view name, std::uint64_t limit, std::string& error,
                                         Bytes storage) const {
  const std::string n(name);
  std::lock_guard lock(reading_);
  auto entry = open_entry(n, error);
  if (!entry) return std::nullopt;
  if (entry->size > limit) {
    error = n + ": holds " + std::to_string(entry->size) + " bytes, more than the " + std::to_string(limit) +
            " allowed";
    return std::nullopt;
  }
  // Enciphered bytes do not compress: an entry that declares more than it
  // stores is no entry of the export's.
  if (entry->stored && entry->size > entry->stored) {
    error = n + ": declares " + std::to_string(entry->size) + " bytes but stores " +
            std::to_string(entry->stored) + ", which enciphered bytes never compress to";
    return std::nullopt;
  }
  zip_file_t* f = entry->file.get();
  // Grows with the bytes that arrive, never past the declared size and never
  // by what the archive declares beyond the bytes stored in the file:
  // enciphered entries are stored blocks, about as long as what they hold,
  // and are read in one go. The bytes of `storage` are overwritten, not
  // cleared first; it grows only where it is too small.
  Bytes out = std::move(storage);
  const auto at_least = [&out](std::uint64_t n) {
    if (out.size() < n) out.resize(static_cast<std::size_t>(n));
  };
  at_least(std::min<std::uint64_t>(entry->size, entry->stored + 65536));
  std::uint64_t have = 0;
  while (have < entry->size) {
    if (have == out.size())
      at_least(std::min<std::uint64_t>(entry->size, std::max<std::uint64_t>(2 * have, have + 65536)));
    const std::uint64_t want = std::min<std::uint64_t>(out.size() - have, entry->size - have);
    zip_int64_t got = zip_fread(f, out.data() + have, want);
    if (got <= 0) {
      error = failed_read(f, n, got);
      return std::nullopt;
    }
    have += static_cast<std::uint64_t>(got);
  }
  out.resize(static_cast<std::size_t>(have));
  if (!reaches_end(f, n, error)) return std::nullopt;
  return out;
}

bool SealedArchive::check(std::string_view name, std::string& error) const {
  const std::string n(name);
  std::lock_guard lock(reading_);
  auto entry = open_entry(n, error);
  if (!entry) return false;
  zip_file_t* f = entry->file.get();
  std::vector<unsigned char> buffer(65536);
  std::uint64_t done = 0;
  while (done < entry->size) {
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), entry->size - done);
    const zip_int64_t got = zip_fread(f, buffer.data(), want);
    if (got <= 0) {
      error = failed_read(f, n, got);
      return false;
    }
    done += static_cast<std::uint64_t>(got);
  }
  return reaches_end(f, n, error);
}

std::string key_from_study(std::string_view study_name, std::string_view suffix) {
  std::string name(study_name);
  std::reverse(name.begin(), name.end());
  // decoy_key upper-cases as the export does: a-z only, whatever the locale.
  return export_key(decoy_key(name), suffix);
}

std::optional<std::pair<std::string, long>> a_entry(const std::string& name) {
  const std::size_t first = name.find('/');
  if (first == 0 || first == std::string::npos) return std::nullopt;
  const std::size_t second = name.find('/', first + 1);
  if (second == std::string::npos || second + 2 >= name.size() || name[second + 1] != 'A')
    return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(second + 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // A number too large for a long is no sequence number of ours.
  long n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::make_pair(name.substr(0, second + 1), n);
}

std::string shown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  static const char kHex[] = "0123456789abcdef";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Bytes> read_deciphered(const SealedArchive& a, std::string_view name, std::uint64_t limit,
                                     const std::string& key, std::string& error, Deciphering how,
                                     Bytes storage) {
  // Nothing past what the cipher takes in one call is read at all.
  auto bytes = a.read(name, std::min(limit, kCipherLimit), error, std::move(storage));
  if (!bytes) return std::nullopt;
  if (bytes->size() % 8 != 0) {
    error =
        std::string(name) + ": " + std::to_string(bytes->size()) + " bytes is not a whole number of blocks";
    return std::nullopt;
  }
  // Each thread keeps its last two keys ready (the key and the decoy key of
  // a check), so an archive of many small entries is not paid per entry.
  const cipher::KeyScheme scheme = a.format() == 2 ? cipher::KeyScheme::scrypt : cipher::KeyScheme::sha256;
  const std::string slot_key = std::string(a.format() == 2 ? "2:" : "1:") + key;
  thread_local std::unique_ptr<cipher::Keyed> ready[2];
  thread_local std::string ready_key[2];
  int slot = ready[0] && ready_key[0] == slot_key ? 0 : ready[1] && ready_key[1] == slot_key ? 1 : -1;
  if (slot < 0) {
    ready[1] = std::move(ready[0]);
    ready_key[1] = std::move(ready_key[0]);
    ready[0] = std::make_unique<cipher::Keyed>(key, false, scheme);
    ready_key[0] = slot_key;
    slot = 0;
  }
  int rc = 0;
  if (how == Deciphering::whole || bytes->size() < 8) {
    rc = ready[slot]->run(bytes->data(), static_cast<int>(bytes->size()));
  } else {
    // In CBC a block deciphers alone: its own bytes deciphered (the zero IV
    // leaves them as they are), then combined with the block stored before it.
    std::uint8_t* last = bytes->data() + bytes->size() - 8;
    std::array<std::uint8_t, 8> block;
    std::copy_n(last, 8, block.begin());
    rc = ready[slot]->run(block.data(), 8);
    if (bytes->size() >= 16) {
      const std::uint8_t* before = last - 8;
      for (int k = 0; k < 8; ++k) block[k] ^= before[k];
    }
    std::copy_n(block.begin(), 8, last);
  }
  if (rc != 0) {
    error = std::string(name) + ": cannot be deciphered (code " + std::to_string(rc) + ")";
    return std::nullopt;
  }
  return bytes;
}

namespace {

bool enciphered_name(const std::string& name) {
  return name == "DIRFILE" || a_entry(name) || ends_with(name, "/B1") || ends_with(name, "/B2");
}

}  // namespace

TagCheck::TagCheck(const SealedArchive& a, const std::string& key)
    : result_(std::async(std::launch::async, [&a, key] {
        std::string error;
        const bool ok = a.authenticate(key, error);
        return std::make_pair(ok, std::move(error));
      })) {}

bool TagCheck::passed(std::string& error) {
  if (!got_) got_ = result_.get();
  if (!got_->first) error = got_->second;
  return got_->first;
}

std::optional<std::vector<DirLine>> read_directory(const SealedArchive& a, const std::string& key,
                                                   std::string& error) {
  if (!a.layout_error().empty()) {
    error = a.layout_error();
    return std::nullopt;
  }
  if (!a.authenticate(key, error)) return std::nullopt;
  return read_directory_untagged(a, key, error);
}

std::optional<std::vector<DirLine>> read_directory_untagged(const SealedArchive& a, const std::string& key,
                                                            std::string& error) {
  if (!a.layout_error().empty()) {
    error = a.layout_error();
    return std::nullopt;
  }
  if (!a.has("DIRFILE")) {
    error = "the archive has no directory (DIRFILE)";
    return std::nullopt;
  }
  auto plain = read_deciphered(a, "DIRFILE", kDirectoryLimit, key, error);
  if (!plain) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  std::string why;
  auto lines = parse_directory(text, why);
  // Under another key the directory deciphers to noise: its first line is
  // no line, or names no entry of the archive.
  if ((!lines && why == "directory line 1 is malformed") ||
      (lines && !lines->empty() && !a.has(lines->front().entry))) {
    error = std::string(kWrongKey);
    return std::nullopt;
  }
  if (!lines) {
    error = why;
    return std::nullopt;
  }
  // An empty directory deciphers alike under every key: in the first format
  // it proves nothing, and is what replacing DIRFILE by an empty entry makes.
  // In the second the tag vouches for it (an export whose files were all
  // left out writes one).
  if (lines->empty() && a.format() == 1) {
    error = "the directory is empty, which no key can be checked against";
    return std::nullopt;
  }
  // A directory cut short ends inside a line; the lines that went with the
  // cut leave their entries unnamed.
  std::unordered_map<std::string, std::size_t> named;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    if (d.stretched.size() != 128) {
      error = "directory line " + std::to_string(i + 1) + " is cut or malformed";
      return std::nullopt;
    }
    if (!a.has(d.entry)) {
      error = d.entry + ": described but missing from the archive";
      return std::nullopt;
    }
    if (d.entry == "DIRFILE" || !named.try_emplace(d.entry, i).second) {
      error = d.entry + ": described twice";
      return std::nullopt;
    }
  }
  for (const auto& name : a.names())
    if (!named.count(name) && name != "DIRFILE" && enciphered_name(name)) {
      error = name + ": in the archive but not in the directory";
      return std::nullopt;
    }
  return lines;
}

}  // namespace talvo::study
