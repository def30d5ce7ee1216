// Verifying and extracting an export archive.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/text.h"
#include "platform/file_set.h"
#include "platform/file_sync.h"
#include "platform/folders.h"
#include "platform/host_names.h"
#include "study/archive_reader.h"
#include "study/entry_pipeline.h"
#include "study/settings.h"

namespace talvo::study {

namespace fs = std::filesystem;
using platform::Bytes;

namespace {

bool all_zero(const Bytes& b, std::size_t from) {
  for (std::size_t i = from; i < b.size(); ++i)
    if (b[i] != 0) return false;
  return true;
}

std::string text_without_zeros(const Bytes& b) {
  std::size_t n = b.size();
  while (n > 0 && b[n - 1] == 0) --n;
  return std::string(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// "cid/SMR/A12" -> "cid/SMR/" and 12: a client folder, a protocol folder
// (possibly empty), then A and digits. Called several times per line, so no
// regular expression.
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

// The path below `dir` for a name of the directory, or nothing when the name
// would leave `dir` (absolute, a drive, "..", "." or a control character).
// Components join as host names of their bytes: a plain string would be
// converted by the C library's locale on Windows, not the ANSI code page.
std::optional<fs::path> below(const fs::path& dir, std::string name) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name[0] == '/') return std::nullopt;
  fs::path out = dir;
  std::size_t parts = 0, start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string comp = name.substr(start, end - start);
    start = end + 1;
    if (comp.empty()) continue;
    if (comp == "." || comp == "..") return std::nullopt;
    for (char c : comp)
      if (c == ':' || static_cast<unsigned char>(c) < 32) return std::nullopt;
    out /= platform::path_from_bytes(comp);
    ++parts;
  }
  if (parts == 0) return std::nullopt;
  return out;
}

// Creates the folders of `file` below `dir`, refusing to pass through links.
bool make_parents(const fs::path& dir, const fs::path& file, std::string& error) {
  fs::path cur = dir;
  fs::path rel = file.parent_path().lexically_relative(dir);
  for (const auto& comp : rel) {
    if (comp == ".") continue;
    cur /= comp;
    std::error_code ec;
    auto st = fs::symlink_status(cur, ec);
    if (st.type() == fs::file_type::symlink) {
      error = platform::bytes_from_path(cur) + " is a link";
      return false;
    }
    if (st.type() == fs::file_type::not_found) {
      if (auto made = platform::make_host_folder(cur); !made) {
        error = "cannot create " + platform::bytes_from_path(cur) + ": " + made.error;
        return false;
      }
    } else if (st.type() != fs::file_type::directory) {
      error = platform::bytes_from_path(cur) + " is not a folder";
      return false;
    }
  }
  return true;
}

// Writes a file that must not exist yet: under a work name first, which then
// moves to the file's name, so a cut-off write never passes for the content.
// The move is made durable by the caller, once per folder (sync_host_folder).
// The text of the failure, if any.
std::optional<std::string> write_new_file(const fs::path& target, std::string_view content) {
  const std::string taken = "cannot create " + platform::bytes_from_path(target) + " (it exists already)";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) return taken;
  const auto placed = platform::place_file(
      {target, platform::bytes_fill(platform::as_bytes(content)), {}},
      {.existing = platform::Existing::refuse, .durability = platform::Durability::caller});
  if (placed) return std::nullopt;
  if (placed.code == EEXIST) return taken;
  return placed.error;
}

// The entries that a check or an extraction reads, deciphered ahead on
// worker threads in directory order within a memory budget, as the export
// makes its entries. A line without a read gets an empty job.
class Deciphered {
 public:
  struct Read {
    std::string entry;
    std::uint64_t limit = 0;
    const std::string* key = nullptr;
  };

  Deciphered(const SealedArchive& a, const std::vector<std::optional<Read>>& reads) {
    std::vector<EntryJob> jobs;
    jobs.reserve(reads.size());
    std::uint64_t largest = 0;
    for (const auto& r : reads) {
      if (!r) {
        jobs.push_back({0, [] { return MadeEntry{}; }});
        continue;
      }
      // The limit comes from the directory and the cipher: no read goes
      // past it, whatever the archive declares.
      const std::uint64_t cost = std::min(r->limit, kCipherLimit);
      largest = std::max(largest, cost);
      jobs.push_back({cost, [&a, r = *r] {
                        MadeEntry m;
                        try {
                          auto plain = read_deciphered(a, r.entry, r.limit, *r.key, m.error);
                          if (plain) m.bytes = std::move(*plain);
                        } catch (const std::bad_alloc&) {
                          m.error = r.entry + ": not enough memory to read it";
                        }
                        return m;
                      }});
    }
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    pipeline_.emplace(std::move(jobs), workers, 3 * largest + (32u << 20));
  }

  // The deciphered bytes of line `i` (nothing, with the reason, on failure);
  // valid until release(i).
  const Bytes* get(std::size_t i, std::string& error) {
    const MadeEntry& m = pipeline_->wait(i);
    if (!m.error.empty()) {
      error = m.error;
      return nullptr;
    }
    return &m.bytes;
  }
  void release(std::size_t i) { pipeline_->release(i); }

 private:
  std::optional<EntryPipeline> pipeline_;
};

}  // namespace

std::vector<std::string> verify_archive(const SealedArchive& a, const std::string& key) {
  std::vector<std::string> problems;
  std::string error;
  auto lines = read_directory(a, key, error);
  if (!lines) {
    problems.push_back(error);
    return problems;
  }
  const std::string dkey = decoy_key(key);
  // What the loop below will read, line by line.
  std::vector<std::optional<Deciphered::Read>> reads;
  for (const DirLine& d : *lines) {
    const EntryKind kind = d.kind();
    if (!a.has(d.entry))
      reads.emplace_back();
    else if (kind == EntryKind::client || kind == EntryKind::sham_client)
      reads.push_back(Deciphered::Read{d.entry, kDirectoryLimit, &key});
    else if (!a_entry(d.entry))
      reads.emplace_back();
    else
      reads.push_back(Deciphered::Read{d.entry, round_up8(d.size), kind == EntryKind::decoy ? &dkey : &key});
  }
  Deciphered deciphered(a, reads);

  std::unordered_set<std::string> described;
  long expected_number = 1;
  const DirLine* pending_live = nullptr;  // a live line still waiting for its counterpart
  std::size_t live_index = 0;             // its line, whose bytes are kept for the decoy
  const Bytes* live_plain = nullptr;
  const auto drop_live = [&] {
    if (pending_live) deciphered.release(live_index);
    pending_live = nullptr;
    live_plain = nullptr;
  };
  std::optional<EntryKind> first_counterpart;
  bool any_a = false, has_b1 = false, has_b2 = false;
  std::size_t a_lines = 0;
  std::optional<EntryKind> previous;  // the kind of the line before

  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    // Each line's bytes go when the line is done, a live line's when its
    // counterpart is.
    struct Done {
      Deciphered& deciphered;
      std::size_t i;
      const DirLine* const& pending_live;
      const DirLine& d;
      ~Done() {
        if (pending_live != &d) deciphered.release(i);
      }
    } done{deciphered, i, pending_live, d};
    const std::optional<EntryKind> before = std::exchange(previous, d.kind());
    // The writer follows every live entry directly by its counterpart (a
    // live entry standing alone would show which one is the client's own),
    // and the client records directly by the first pair.
    if (pending_live && d.kind() != EntryKind::sham && d.kind() != EntryKind::decoy) {
      problems.push_back(pending_live->entry + ": live entry without its counterpart");
      drop_live();
    }
    if (d.kind() == EntryKind::client && a_lines != 2)
      problems.push_back(d.entry + ": the client record does not follow the first pair");
    if (d.kind() == EntryKind::sham_client && before != EntryKind::client)
      problems.push_back(d.entry + ": the sham client record does not follow the client record");
    if (!described.insert(d.entry).second) problems.push_back(d.entry + ": described twice");
    if (d.stretched.size() != 128) problems.push_back(d.entry + ": stretched name is not 128 characters");
    if (!a.has(d.entry)) {
      problems.push_back(d.entry + ": described but missing from the archive");
      continue;
    }
    const EntryKind kind = d.kind();
    if (kind == EntryKind::client || kind == EntryKind::sham_client) {
      const Bytes* plain = deciphered.get(i, error);
      if (!plain) {
        problems.push_back(error);
        continue;
      }
      const std::string text = text_without_zeros(*plain);
      if (plain->size() != round_up8(text.size()))
        problems.push_back(d.entry + ": more zero bytes than block padding");
      if (kind == EntryKind::client) {
        has_b1 = true;
        if (text.size() < d.size)
          problems.push_back(d.entry + ": record text of " + std::to_string(text.size()) +
                             " bytes is not padded to " + std::to_string(d.size));
      } else {
        has_b2 = true;
        const auto line_feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        if (text.size() > d.size || d.size - text.size() > line_feeds)
          problems.push_back(d.entry + ": record text of " + std::to_string(text.size()) +
                             " bytes does not fit the size on disk " + std::to_string(d.size));
        if (d.attr == 0)
          problems.push_back(d.entry + ": sham client record without the sham folder's attributes");
      }
      continue;
    }

    auto number = a_entry(d.entry);
    if (!number) {
      problems.push_back(d.entry + ": not a sequence entry name");
      continue;
    }
    any_a = true;
    ++a_lines;
    if (d.size == 0) problems.push_back(d.entry + ": an empty file, which the export leaves out");
    if (number->second != expected_number)
      problems.push_back(d.entry + ": sequence number " + std::to_string(number->second) + ", expected " +
                         std::to_string(expected_number));
    expected_number = number->second + 1;

    const bool decoy = kind == EntryKind::decoy;
    const Bytes* plain = deciphered.get(i, error);
    if (!plain) {
      problems.push_back(error);
    } else if (plain->size() != round_up8(d.size)) {
      problems.push_back(d.entry + ": deciphers to " + std::to_string(plain->size()) + " bytes, expected " +
                         std::to_string(round_up8(d.size)));
    } else if (!all_zero(*plain, d.size)) {
      problems.push_back(d.entry + ": bytes after the file's size are not zero");
    }

    if (kind == EntryKind::live) {
      pending_live = &d;
      live_index = i;
      live_plain = plain;
      continue;
    }
    if (!pending_live) {
      problems.push_back(d.entry + ": counterpart without a live entry before it");
      continue;
    }
    if (!first_counterpart) first_counterpart = kind;
    if (a_entry(pending_live->entry)->first != number->first)
      problems.push_back(d.entry + ": counterpart in another folder than " + pending_live->entry);
    if (decoy && (d.size != pending_live->size || d.time != pending_live->time || !plain || !live_plain ||
                  *plain != *live_plain))
      problems.push_back(d.entry + ": decoy does not match " + pending_live->entry);
    drop_live();
  }
  if (pending_live) problems.push_back(pending_live->entry + ": live entry without its counterpart");
  if (any_a && !has_b1) problems.push_back("no client record entry (B1)");
  if (!any_a && has_b1) problems.push_back("a client record entry (B1) without any file");
  if (has_b2 && first_counterpart != EntryKind::sham)
    problems.push_back("a sham client record (B2) although the first counterpart is no sham file");

  // The other entries are the plain copies: their bytes are checked too.
  for (const auto& name : a.names()) {
    if (described.count(name) || name == "DIRFILE") continue;
    if (a_entry(name))
      problems.push_back(name + ": in the archive but not in the directory");
    else if (!a.check(name, error))
      problems.push_back(error);
  }
  return problems;
}

std::vector<std::string> extract_archive(const SealedArchive& a, const std::string& key, const fs::path& dir,
                                         std::vector<fs::path>* written) {
  std::vector<std::string> problems;
  std::string error;
  auto lines = read_directory(a, key, error);
  if (!lines) {
    problems.push_back(error);
    return problems;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  // What the loop below will read: every line but decoys and refused names.
  std::vector<std::optional<Deciphered::Read>> reads;
  for (const DirLine& d : *lines) {
    const EntryKind kind = d.kind();
    const bool record = kind == EntryKind::client || kind == EntryKind::sham_client;
    if (kind == EntryKind::decoy || !below(dir, d.original_name()))
      reads.emplace_back();
    else
      reads.push_back(Deciphered::Read{d.entry, record ? kDirectoryLimit : round_up8(d.size), &key});
  }
  Deciphered deciphered(a, reads);
  std::set<fs::path> written_folders;  // each synced once, after its files
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    struct Done {
      Deciphered& deciphered;
      std::size_t i;
      ~Done() { deciphered.release(i); }
    } done{deciphered, i};
    const EntryKind kind = d.kind();
    if (kind == EntryKind::decoy) continue;
    const std::string name = d.original_name();
    auto target = below(dir, name);
    if (!target) {
      problems.push_back(d.entry + ": refused, the name would leave the folder: " + name);
      continue;
    }
    if (d.name_cut())
      problems.push_back(d.entry +
                         ": the name is cut at 128 characters: " + platform::bytes_from_path(*target));
    const bool record = kind == EntryKind::client || kind == EntryKind::sham_client;
    const Bytes* plain = deciphered.get(i, error);
    if (!plain) {
      problems.push_back(error);
      continue;
    }
    std::string text;
    std::string_view content;
    if (record) {
      text = text_without_zeros(*plain);
      if (kind == EntryKind::client)
        while (!text.empty() && text.back() == ' ') text.pop_back();
      content = text;
    } else {
      if (plain->size() < d.size) {
        problems.push_back(d.entry + ": shorter than its size");
        continue;
      }
      content =
          std::string_view(reinterpret_cast<const char*>(plain->data()), static_cast<std::size_t>(d.size));
    }
    if (!make_parents(dir, *target, error)) {
      problems.push_back(d.entry + ": " + error);
      continue;
    }
    if (auto failure = write_new_file(*target, content))
      problems.push_back(d.entry + ": " + *failure);
    else {
      written_folders.insert(target->parent_path());
      if (written) written->push_back(*target);
    }
  }
  for (const auto& folder : written_folders) platform::sync_host_folder(folder);
  return problems;
}

}  // namespace talvo::study
