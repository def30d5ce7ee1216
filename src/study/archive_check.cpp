// Verifying and extracting an export archive.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cipher/bf_scheme.h"
#include "core/text.h"
#include "platform/file_set.h"
#include "platform/file_sync.h"
#include "platform/folders.h"
#include "platform/host_names.h"
#include "platform/links.h"
#include "study/archive_reader.h"
#include "study/entry_pipeline.h"
#include "study/key_memory.h"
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
    if (platform::is_host_link(cur)) {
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

// The entries that a check or an extraction reads, deciphered ahead on
// worker threads in directory order within a memory budget, as the export
// makes its entries. A line without a read gets an empty job.
class Deciphered {
 public:
  struct Read {
    std::string entry;
    std::uint64_t limit = 0;
    const std::string* key = nullptr;
    Deciphering how = Deciphering::whole;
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
      jobs.push_back({cost, [this, &a, r = *r] {
                        MadeEntry m;
                        try {
                          auto plain = read_deciphered(a, r.entry, r.limit, *r.key, m.error, r.how, take());
                          if (plain) m.bytes = std::move(*plain);
                        } catch (const std::bad_alloc&) {
                          m.error = r.entry + ": not enough memory to read it";
                        }
                        return m;
                      }});
    }
    workers_ = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    pipeline_.emplace(std::move(jobs), workers_, 3 * largest + (32u << 20));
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
  void release(std::size_t i) {
    if (auto gone = pipeline_->release(i)) give(std::move(gone->bytes));
  }

 private:
  // Buffers of entries let go, for the next reads: allocating and clearing
  // an entry's size afresh each time costs more than a tenth of the reading.
  // At most one per worker is kept.
  Bytes take() {
    std::lock_guard lock(spare_mutex_);
    if (spare_.empty()) return {};
    Bytes b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void give(Bytes b) {
    std::lock_guard lock(spare_mutex_);
    if (spare_.size() < workers_ && b.capacity() > 0) spare_.push_back(std::move(b));
  }

  unsigned workers_ = 1;
  std::mutex spare_mutex_;
  std::vector<Bytes> spare_;
  std::optional<EntryPipeline> pipeline_;  // last: its workers use the spares
};

// verify_archive's checks, whose outcome counts only once the tag matched.
std::vector<std::string> check_entries(const SealedArchive& a, const std::string& key,
                                       const std::string& dkey) {
  std::vector<std::string> problems;
  std::string error;
  auto lines = read_directory_untagged(a, key, error);
  if (!lines) {
    problems.push_back(error);
    return problems;
  }
  // What the loop below will read, line by line. Every entry is read whole
  // (its CRC checked); only a decoy and the line before it, which are
  // compared, are deciphered whole: of the others the last block, which
  // holds the padding, is all that tells anything.
  std::vector<std::optional<Deciphered::Read>> reads;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    const EntryKind kind = d.kind();
    if (!a.has(d.entry)) {
      reads.emplace_back();
    } else if (kind == EntryKind::client || kind == EntryKind::sham_client) {
      reads.push_back(Deciphered::Read{d.entry, kDirectoryLimit, &key});
    } else if (!a_entry(d.entry)) {
      reads.emplace_back();
    } else {
      const bool compared =
          kind == EntryKind::decoy || (i + 1 < lines->size() && (*lines)[i + 1].kind() == EntryKind::decoy);
      reads.push_back(Deciphered::Read{d.entry, round_up8(d.size), kind == EntryKind::decoy ? &dkey : &key,
                                       compared ? Deciphering::whole : Deciphering::last_block});
    }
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

}  // namespace

std::vector<std::string> verify_archive(const SealedArchive& a, const std::string& key) {
  std::string error;
  // Nothing is read from an archive laid out otherwise than as written.
  if (!a.layout_error().empty()) return {a.layout_error()};
  const std::string dkey = decoy_key(key);
  // The decoy key is derived on a thread of its own as soon as the key is
  // (which the tag check derives), not when the first decoy is reached, and
  // on the key's table: one derivation's memory at a time.
  std::future<void> decoy_keys;
  if (a.format() == 2)
    decoy_keys =
        std::async(std::launch::async, [&key, &dkey, kept = std::make_unique<KeptKeyTable>()]() mutable {
          (void)cipher::archive_keys(key);  // made here or waited for
          (void)cipher::archive_keys(dkey);
          kept.reset();
        });
  // The tag is checked while the entries are read and deciphered; when it
  // does not match, that is all there is to say.
  TagCheck tag(a, key);
  std::vector<std::string> problems = check_entries(a, key, dkey);
  if (!tag.passed(error)) return {error};
  return problems;
}

namespace {

// Names that Windows keeps for devices, with any extension, and names ending
// in a dot or a blank, which Windows stores under another name: refused on
// every host, so an archive extracts to the same files everywhere.
bool reserved_on_windows(const std::string& component) {
  if (component.empty()) return false;
  if (component.back() == '.' || component.back() == ' ') return true;
  std::string base = ascii_upper(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* d : kDevices)
    if (base == d) return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

// Files placed per batch: each written under a work name, then one flush of
// the file system makes them all durable before any takes its name.
constexpr std::size_t kBatchFiles = 512;

}  // namespace

std::vector<std::string> extract_archive(const SealedArchive& a, const std::string& key, const fs::path& dir,
                                         std::vector<fs::path>* written) {
  std::string error;
  // Nothing is read from an archive laid out otherwise than as written.
  if (!a.layout_error().empty()) return {a.layout_error()};
  // The tag is checked while the directory is read and the first entries are
  // deciphered into memory; nothing is written, not even the folder made,
  // before it has matched.
  TagCheck tag(a, key);
  auto lines = read_directory_untagged(a, key, error);
  if (!lines) {
    std::string why;
    return {tag.passed(why) ? error : why};
  }
  // The target of each line, or the reason it has none (told once the folder is made).
  std::vector<std::string> refused;
  std::vector<std::optional<fs::path>> targets(lines->size());
  std::vector<std::optional<Deciphered::Read>> reads;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    const EntryKind kind = d.kind();
    const bool record = kind == EntryKind::client || kind == EntryKind::sham_client;
    std::string name = d.original_name();
    // The client records are named as the suite names them, "client.": a
    // name Windows stores without its dot, as it is written here on every
    // host.
    if (record && name.size() > 1 && name.back() == '.' && name[name.size() - 2] != '.' &&
        name[name.size() - 2] != '/')
      name.pop_back();
    if (kind != EntryKind::decoy) {
      targets[i] = below(dir, name);
      if (targets[i]) {
        std::string normal = name;
        for (char& c : normal)
          if (c == '\\') c = '/';
        for (std::size_t at = 0; at <= normal.size();) {
          std::size_t slash = normal.find('/', at);
          if (slash == std::string::npos) slash = normal.size();
          if (reserved_on_windows(normal.substr(at, slash - at))) {
            refused.push_back(d.entry +
                              ": refused, Windows keeps the name for a device or changes it: " + name);
            targets[i].reset();
            break;
          }
          at = slash + 1;
        }
      } else {
        refused.push_back(d.entry + ": refused, the name would leave the folder: " + name);
      }
    }
    if (!targets[i])
      reads.emplace_back();
    else
      reads.push_back(Deciphered::Read{d.entry, record ? kDirectoryLimit : round_up8(d.size), &key});
  }
  Deciphered deciphered(a, reads);
  if (!tag.passed(error)) return {error};

  // The folder and any missing above it, each as one step of the file layer.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto made = platform::make_host_folder(*it); !made)
      return {"cannot create " + platform::bytes_from_path(*it) + ": " + made.error};
  std::vector<std::string> problems = std::move(refused);
  std::set<fs::path> written_folders;  // each synced once, after its files

  std::vector<platform::NewFile> batch;
  std::vector<std::size_t> batch_lines;
  std::vector<std::string> fill_errors;
  const auto place_batch = [&] {
    if (batch.empty()) return;
    const auto placed = platform::place_files(
        std::move(batch), {.existing = platform::Existing::refuse, .durability = platform::Durability::once});
    for (std::size_t k = 0; k < batch_lines.size(); ++k) {
      const std::size_t i = batch_lines[k];
      const DirLine& d = (*lines)[i];
      const auto& r = placed.files[k];
      if (!fill_errors[k].empty())
        problems.push_back(fill_errors[k]);
      else if (!r && r.code == EEXIST)
        problems.push_back(d.entry + ": cannot create " + platform::bytes_from_path(*targets[i]) +
                           " (it exists already)");
      else if (!r)
        problems.push_back(d.entry + ": " + r.error);
      else {
        written_folders.insert(targets[i]->parent_path());
        if (written) written->push_back(*targets[i]);
      }
    }
    batch.clear();
    batch_lines.clear();
    fill_errors.clear();
  };

  for (std::size_t i = 0; i < lines->size(); ++i) {
    const DirLine& d = (*lines)[i];
    if (!targets[i]) continue;
    if (d.name_cut())
      problems.push_back(d.entry +
                         ": the name is cut at 128 characters: " + platform::bytes_from_path(*targets[i]));
    if (!make_parents(dir, *targets[i], error)) {
      problems.push_back(d.entry + ": " + error);
      deciphered.release(i);
      continue;
    }
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*targets[i], ec)) || platform::is_host_link(*targets[i])) {
      problems.push_back(d.entry + ": cannot create " + platform::bytes_from_path(*targets[i]) +
                         " (it exists already)");
      deciphered.release(i);
      continue;
    }
    const std::size_t k = batch.size();
    fill_errors.emplace_back();
    batch_lines.push_back(i);
    // The bytes are deciphered ahead, in line order; each fill takes its
    // line's and lets them go.
    batch.push_back({*targets[i],
                     [&, i, k](platform::FileWriter& out) -> platform::FileOpResult {
                       struct Done {
                         Deciphered& deciphered;
                         std::size_t i;
                         ~Done() { deciphered.release(i); }
                       } done{deciphered, i};
                       const DirLine& line = (*lines)[i];
                       const EntryKind kind = line.kind();
                       std::string why;
                       const Bytes* plain = deciphered.get(i, why);
                       platform::FileOpResult refused;
                       refused.code = EIO;
                       if (!plain) {
                         fill_errors[k] = why;
                         return refused;
                       }
                       if (kind == EntryKind::client || kind == EntryKind::sham_client) {
                         std::string text = text_without_zeros(*plain);
                         if (kind == EntryKind::client)
                           while (!text.empty() && text.back() == ' ') text.pop_back();
                         return out.write(std::string_view(text));
                       }
                       if (plain->size() < line.size) {
                         fill_errors[k] = line.entry + ": shorter than its size";
                         return refused;
                       }
                       return out.write(
                           platform::ByteSpan(plain->data(), static_cast<std::size_t>(line.size)));
                     },
                     {}});
    if (batch.size() == kBatchFiles) place_batch();
  }
  place_batch();
  for (const auto& folder : written_folders) platform::sync_host_folder(folder);
  return problems;
}

}  // namespace talvo::study
