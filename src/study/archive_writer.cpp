#include "study/archive_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include "cipher/bf_scheme.h"
#include "clients/guid.h"
#include "core/text.h"
#include "platform/attributes.h"
#include "platform/file_moves.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/host_names.h"
#include "platform/links.h"
#include "platform/paths.h"
#include "platform/work_names.h"
#include "study/archive_builder.h"
#include "study/archive_sink.h"
#include "study/deflated.h"
#include "study/key_memory.h"
#include "study/settings.h"

namespace talvo::study {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::ByteSpan;

std::optional<std::int64_t> modification_time(std::string_view suite_path) {
  std::error_code ec;
  auto t = fs::last_write_time(platform::host_path(suite_path), ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::optional<Bytes> encodeblock(EncodeFn encode, const std::string& key, ByteSpan data, int* code,
                                 std::ostream* script_out, bool threadsafe) {
  if (!fits_cipher(data.size())) {
    if (code) *code = -1;
    if (script_out) *script_out << "error  -1\n";
    return std::nullopt;
  }
  const std::size_t padded = (data.size() + 7) / 8 * 8;
  Bytes buf(data.begin(), data.end());
  buf.resize(padded, 0);
  int rc = call_encode(encode, threadsafe, key.c_str(), buf.data(), static_cast<int>(padded));
  if (code) *code = rc;
  if (rc != 0) {
    if (script_out) *script_out << "error  " << rc << '\n';
    return std::nullopt;
  }
  return buf;
}

std::vector<std::string> archive_names(std::string_view cid, const Edict& env) {
  const std::string base = env.get("EXPORTPATH").value_or("") + "/" + std::string(cid);
  std::vector<std::string> names;
  names.reserve(kArchiveNameTries);
  for (int i = -1; i < kArchiveNameTries - 1; ++i)
    names.push_back(i < 0 ? base + "_sece.zip" : base + "_" + std::to_string(i) + "sece.zip");
  return names;
}

std::optional<std::string> make_zfile_path(std::string_view cid, const Edict& env, std::string* why) {
  const std::string folder = env.get("EXPORTPATH").value_or("");
  for (const std::string& path : archive_names(cid, env)) {
    if (platform::file_attributes(path) != platform::kInvalidAttributes) continue;
    // The name is reserved by creating its work file exclusively: a name
    // whose work file exists is being written by another export (or was left
    // by one that died) and is passed over.
    const std::string work = archive_work_path(path);
    platform::FileOpResult failure;
    auto reserved = platform::FileWriter::create(work, platform::CreateMode::exclusive, &failure);
    if (reserved) failure = reserved->close();
    if (!failure) {
      if (failure.code == EEXIST) continue;
      if (reserved) platform::remove_file(work);
      if (why) *why = "cannot create " + work + ": " + failure.error;
      return std::nullopt;
    }
    // Taken under the final name meanwhile: give the reservation back.
    if (platform::file_attributes(path) != platform::kInvalidAttributes) {
      platform::remove_file(work);
      continue;
    }
    return path;
  }
  if (why) *why = "all " + std::to_string(kArchiveNameTries) + " archive names are taken in " + folder;
  return std::nullopt;
}

std::string archive_work_path(std::string_view archive) { return platform::reservation_name(archive); }

namespace {

std::string crlf_to_lf(const Bytes& b) {
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
    out += static_cast<char>(b[i]);
  }
  return out;
}

std::optional<std::uint64_t> size_on_disk(std::string_view suite_path) {
  std::error_code ec;
  fs::path p = platform::host_path(suite_path);
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

struct Abandon {
  std::string reason;
};

// The enciphered parts made from one marked file.
enum class Part { live, sham, decoy };

// Cipher failures met by an earlier attempt: (file number, part) to the
// cipher's code.
using KnownFailures = std::map<std::pair<std::size_t, Part>, int>;

// What the operator sees (busy-window statuses and script lines), given out
// as the writing reaches the entries they belong to. The count of those given
// out lives across attempts, so a second attempt repeats none of them: an
// attempt repeats the items of the one before it up to the entry that failed
// there, and differs only after it.
class Announcer {
 public:
  Announcer(Progress* busy, std::ostream* script, std::size_t& given)
      : busy_(busy), script_(script), given_(given) {}

  void status(const std::string& path) { queue(Kind::status, path); }
  void line(const std::string& text) { queue(Kind::line, text); }
  // The items queued so far; an entry can take those up to a mark.
  std::size_t mark() const { return items_.size(); }

  // The callback for the entry listed next: gives out what is queued up to
  // `upto` (everything queued so far by default).
  std::function<void()> take(std::optional<std::size_t> upto = std::nullopt) {
    const std::size_t end = upto.value_or(items_.size());
    if (end <= taken_) return nullptr;
    taken_ = end;
    return [this, end] { give(end); };
  }
  // Everything queued, whether or not its entry was reached.
  void flush() { give(items_.size()); }

 private:
  enum class Kind { status, line };
  struct Item {
    Kind kind;
    std::string text;
  };

  void queue(Kind kind, const std::string& text) {
    if (kind == Kind::line && !script_) return;
    if (kind == Kind::status && !busy_) return;
    items_.push_back({kind, text});
  }
  void give(std::size_t end) {
    for (; given_ < std::min(end, items_.size()); ++given_) {
      const Item& i = items_[given_];
      if (i.kind == Kind::status)
        busy_->newstatus(i.text);
      else
        *script_ << i.text << '\n';
    }
  }

  Progress* busy_;
  std::ostream* script_;
  std::size_t& given_;
  std::size_t taken_ = 0;
  std::vector<Item> items_;
};

// An enciphered entry made from a file when the archive is written.
struct CipherJob {
  std::size_t entry = 0;  // its place in the archive
  std::size_t file = 0;   // the marked file it belongs to
  Part part = Part::live;
  fs::path source;
  std::uint64_t size = 0;
  std::string key;
};

// One attempt of do_lst: the archive planned entry by entry, then written.
class Writer {
 public:
  Writer(const Edict& env, const ExportOptions& o, std::string cid, std::optional<std::string> xguid,
         RandomSource& random, Progress* busy, std::size_t& given, KnownFailures& known, const TagKey& tag)
      : o_(o),
        out_(o.out ? *o.out : std::cout),
        data_(env.get("DATAPATH").value_or("")),
        cid_(std::move(cid)),
        xguid_(std::move(xguid)),
        random_(&random),
        announce_(busy, o.script ? &out_ : nullptr, given),
        known_(known) {
    key_ = export_key(_genpw(env), o.key_suffix);
    decoy_key_ = decoy_key(key_);
    tag_ = tag;
  }

  // Opens the archive under `archive`, or the first free one of `later` if
  // that name is taken when the archive is complete.
  void open(const std::string& archive, const std::vector<std::string>& later) {
    std::string error;
    std::vector<std::filesystem::path> later_hosts;
    for (const auto& name : later) later_hosts.push_back(platform::host_path(name));
    builder_ = ArchiveBuilder::create(platform::host_path(archive), error, std::move(later_hosts), tag_);
    if (!builder_) throw Abandon{error};
    archive_ = archive;
    later_ = later;
  }

  // The suite path the archive took.
  std::string placed() const {
    for (const auto& name : later_)
      if (platform::host_path(name) == builder_->placed()) return name;
    return archive_;
  }

  void file(const std::string& path) {
    const std::size_t number = files_++;
    announce_.status(path);
    script(path);
    // The live entry announces the path; what the look-up of the counterpart
    // says goes with the counterpart's entry.
    const std::size_t live_mark = announce_.mark();
    const std::string protocol = protocol_part(path);
    if (!protocol.empty() && std::find(touched_.begin(), touched_.end(), protocol) == touched_.end())
      touched_.push_back(protocol);

    auto live_size = readable_size(path);
    auto live_time = modification_time(path);
    if (!live_size || !live_time) throw Abandon{"cannot read " + path};
    auto [live_len, live_stretched] = fixname(path, cid_, *random_);
    // An empty file or a cipher failure: no entry, no line, no counterpart.
    if (*live_size == 0) return;
    if (!fits_cipher(*live_size)) {
      warnings_.push_back("left out, too large to encipher (over 2 GiB): " + path);
      return;
    }
    if (auto code = failed(number, Part::live)) {
      warnings_.push_back("left out, the cipher failed with code " + std::to_string(*code) + ": " + path);
      return;
    }

    // The counterpart: the sham client's matching file, else a decoy.
    std::optional<std::uint64_t> sham_size;
    std::string sham_path;
    std::uint32_t sham_attr = 0;
    if (xguid_) {
      const std::string sham_folder = data_ + "/" + *xguid_;
      sham_attr = platform::file_attributes(sham_folder);
      if (sham_attr != platform::kInvalidAttributes) {
        const std::string tail = path.size() > 10 ? path.substr(path.size() - 10) : path;
        sham_path = sham_folder + "/" + protocol + "/" + *xguid_ + tail;
        if (!has_parent_reference(tail)) sham_size = readable_size(sham_path);
        script(sham_size ? sham_path : "NF  " + sham_path);
      } else {
        script("no other " + sham_folder);
      }
    } else {
      script("no other " + data_ + "/");
    }
    std::optional<std::int64_t> sham_time = sham_size ? modification_time(sham_path) : std::nullopt;
    if (sham_size && !sham_time) sham_size.reset();

    // Every live entry is followed by a counterpart, or the listing would
    // tell which entry is the client's own: a sham file that is empty, too
    // large or fails the cipher gives way to a decoy, and a file for which
    // not even the decoy can be enciphered is left out whole.
    struct Counterpart {
      Part part;
      std::string source;
      std::uint64_t size;
      const std::string& key;
      std::string line;
    };
    std::optional<Counterpart> counterpart;
    if (sham_size) {
      auto [len, stretched] = fixname(sham_path, *xguid_, *random_);
      if (*sham_size > 0 && fits_cipher(*sham_size) && !failed(number, Part::sham))
        counterpart.emplace(Counterpart{Part::sham, sham_path, *sham_size, key_,
                                        line_fields(len, *sham_size, *sham_time, sham_attr, stretched)});
    }
    if (!counterpart) {
      std::string stretched = rchars(kDecoyRandomLength, *random_) + std::string(kDecoyTail);
      if (!failed(number, Part::decoy))
        counterpart.emplace(
            Counterpart{Part::decoy, path, *live_size, decoy_key_,
                        line_fields(kDecoyTail.size(), *live_size, *live_time, 0, stretched)});
    }
    if (!counterpart) {
      warnings_.push_back("left out, no counterpart can be enciphered for " + path);
      return;
    }
    add_a_entry(protocol, cipher_job(number, Part::live, path, *live_size, key_),
                line_fields(live_len, *live_size, *live_time, 0, live_stretched), live_mark);
    const Counterpart& c = *counterpart;
    add_a_entry(protocol, cipher_job(number, c.part, c.source, c.size, c.key), c.line);

    if (!client_written_) {
      client_written_ = true;
      client_entries(c.part == Part::sham, sham_attr);
    }
  }

  // Lists the directory and the plain copies, then writes the archive. False
  // when cipher failures were met: they are now known, plan again.
  bool finish() {
    std::string dir;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) dir += '\n';
      dir += lines_[i];
    }
    add(std::string("DIRFILE"), enciphered(dir, "the directory entry"), now());

    std::string touched;
    for (const auto& t : touched_) touched += (touched.empty() ? "" : " ") + t;
    script("touched protocol folders: " + touched);
    for (const auto& folder : touched_) plain_copies(folder);

    std::string names;
    for (const auto& n : builder_->names()) names += (names.empty() ? "" : " ") + n;
    script("archive entries: " + names);

    closing_ = true;
    const CloseResult closed = builder_->close(workers(), budget());
    if (closed) {
      announce_.flush();
      return true;
    }
    if (closed.cipher_code == 0) throw Abandon{closed.error};
    learn_failures(closed);
    return false;
  }

  // After a failure: while the archive was being planned, everything
  // announced so far (the operator sees how far the export got); once it was
  // being written, only what the entries reached gave out, which the writing
  // has done.
  void abandoned() {
    if (!closing_) announce_.flush();
  }
  std::vector<std::string>& warnings() { return warnings_; }

 private:
  void script(const std::string& line) { announce_.line(line); }

  // The cipher's code when an earlier attempt found that this part fails
  // (in script mode with its "error" line).
  std::optional<int> failed(std::size_t file, Part part) {
    auto it = known_.find({file, part});
    if (it == known_.end()) return std::nullopt;
    script("error  " + std::to_string(it->second));
    return it->second;
  }

  // A small text enciphered now (its failure ends the export).
  EntryJob enciphered(std::string_view text, const std::string& what) {
    int code = 0;
    auto enc = encodeblock(o_.encode, key_, platform::as_bytes(text), &code, nullptr, o_.encode_threadsafe);
    if (!enc) {
      script("error  " + std::to_string(code));
      throw Abandon{what + " cannot be enciphered"};
    }
    return bytes_job(std::move(*enc), DeflateMode::stored);
  }

  static std::optional<std::uint64_t> readable_size(const std::string& suite_path) {
    auto r = platform::FileReader::open_suite(suite_path);
    if (!r) return std::nullopt;
    return r->size();
  }

  // The job of the entry listed next.
  EntryJob cipher_job(std::size_t file, Part part, const std::string& suite_path, std::uint64_t size,
                      const std::string& key) {
    CipherJob spec{builder_->names().size(), file, part, platform::host_path(suite_path), size, key};
    cipher_jobs_.push_back(spec);
    const std::uint64_t padded = (size + 7) / 8 * 8;
    return {2 * padded, [spec = std::move(spec), encode = o_.encode, threadsafe = o_.encode_threadsafe] {
              MadeEntry m;
              UnsetBytes buf;
              m.error = read_padded(spec, buf);
              if (!m.error.empty()) return m;
              const int rc =
                  call_encode(encode, threadsafe, spec.key.c_str(), buf.data(), static_cast<int>(buf.size()));
              if (rc != 0) {
                m.cipher_code = rc;
                m.error = "the cipher failed with code " + std::to_string(rc) + " on " + spec.source.string();
                return m;
              }
              m.data = deflate_bytes(buf, DeflateMode::stored);
              if (!m.data) m.error = "out of memory while deflating";
              return m;
            }};
  }

  // The file's planned bytes, zero-padded to whole cipher blocks; the reason
  // when they cannot be had.
  static std::string read_padded(const CipherJob& spec, UnsetBytes& buf) {
    const std::uint64_t padded = (spec.size + 7) / 8 * 8;
    if (!fits_cipher(spec.size)) return "too large to encipher: " + spec.source.string();  // planned out
    auto reader = platform::FileReader::open(spec.source);
    if (!reader) return "cannot read " + spec.source.string();
    buf.resize(padded);  // read over at once; only the padding is zeroed
    std::fill(buf.begin() + static_cast<std::ptrdiff_t>(spec.size), buf.end(), std::uint8_t{0});
    if (reader->read_at(0, std::span<std::uint8_t>(buf.data(), spec.size)) != platform::ReadStatus::ok)
      return "cannot read " + spec.source.string() + " (it changed while it was being exported)";
    return {};
  }

  // The failed job and every later one are enciphered once more, alone, so
  // that the next attempt knows all the failures at once.
  void learn_failures(const CloseResult& closed) {
    for (const auto& spec : cipher_jobs_) {
      if (spec.entry < closed.failed) continue;
      if (spec.entry == closed.failed) {
        known_[{spec.file, spec.part}] = closed.cipher_code;
        continue;
      }
      UnsetBytes buf;
      if (!read_padded(spec, buf).empty()) continue;  // the next attempt will say so
      const int rc = call_encode(o_.encode, o_.encode_threadsafe, spec.key.c_str(), buf.data(),
                                 static_cast<int>(buf.size()));
      if (rc != 0) known_[{spec.file, spec.part}] = rc;
    }
  }

  static unsigned workers() {
    // The writing thread is mostly idle: one maker per core, a few at most.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  }

  // The entry being written and one being made (read and deflated copies)
  // always fit; the margin lets smaller entries be made side by side.
  std::uint64_t budget() const {
    std::uint64_t largest = 0;
    for (const auto& spec : cipher_jobs_) largest = std::max(largest, spec.size);
    return 3 * largest + (32u << 20);
  }

  std::int64_t now() const {
    if (o_.clock) return o_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static std::string line_fields(std::size_t len, std::uint64_t size, std::int64_t time, std::uint32_t attr,
                                 const std::string& stretched) {
    return std::to_string(len) + "," + std::to_string(size) + "," + std::to_string(time) + "," +
           std::to_string(attr) + "," + stretched;
  }

  // Lists an entry; reaching it gives out what was announced before it (up
  // to `announced`, when given).
  void add(const std::string& name, EntryJob job, std::int64_t mtime,
           std::optional<std::size_t> announced = std::nullopt) {
    std::string error;
    if (!builder_->add(name, mtime, std::move(job), announce_.take(announced), error)) throw Abandon{error};
  }

  void add_entry(const std::string& name, EntryJob job, const std::string& rest,
                 std::optional<std::size_t> announced = std::nullopt) {
    add(name, std::move(job), now(), announced);
    lines_.push_back(name + "," + rest);
  }

  // An A entry takes the next sequence number.
  void add_a_entry(const std::string& protocol, EntryJob job, const std::string& rest,
                   std::optional<std::size_t> announced = std::nullopt) {
    add_entry(cid_ + "/" + protocol + "/A" + std::to_string(sequence_), std::move(job), rest, announced);
    ++sequence_;
  }

  // B1 (and B2 when the first pair's counterpart is a sham file and the sham
  // folder holds a readable client file).
  void client_entries(bool sham_entry, std::uint32_t sham_attr) {
    const std::string live_client = data_ + "/" + cid_ + "/client.";
    auto live_text = platform::read_file(live_client);
    auto live_size = size_on_disk(live_client);
    auto live_time = modification_time(live_client);
    if (!live_text || !live_size || !live_time) throw Abandon{"cannot read the client file " + live_client};

    std::optional<Bytes> sham_text;
    std::optional<std::uint64_t> sham_size;
    std::optional<std::int64_t> sham_time;
    std::string sham_client;
    if (sham_entry) {
      sham_client = data_ + "/" + *xguid_ + "/client.";
      sham_text = platform::read_file(sham_client);
      sham_size = size_on_disk(sham_client);
      sham_time = modification_time(sham_client);
      if (!sham_text || !sham_size || !sham_time) sham_text.reset();
    }
    const std::uint64_t pad = sham_text ? *sham_size : *live_size;
    std::string b1 = crlf_to_lf(*live_text);
    if (b1.size() < pad) b1.append(pad - b1.size(), ' ');
    EntryJob b1_job = enciphered(b1, "the client file");
    auto [len, stretched] = fixname(live_client, cid_, *random_);
    add_entry(cid_ + "/B1", std::move(b1_job), line_fields(len, pad, *live_time, 0, stretched));
    if (!sham_text) return;
    std::string b2 = crlf_to_lf(*sham_text);
    EntryJob b2_job = enciphered(b2, "the sham client file");
    auto [len2, stretched2] = fixname(sham_client, *xguid_, *random_);
    add_entry(cid_ + "/B2", std::move(b2_job),
              line_fields(len2, *sham_size, *sham_time, sham_attr, stretched2));
  }

  // The other files of a protocol folder, unenciphered, in listing order.
  void plain_copies(const std::string& folder) {
    const std::string dir = data_ + "/" + cid_ + "/" + folder;
    std::error_code ec;
    fs::directory_iterator it(platform::host_path(dir), ec);
    if (ec) throw Abandon{"cannot list " + dir + ": " + ec.message()};
    for (const auto& entry : it) {
      // The name as the suite spells it (on Windows not the UTF-8 of string()).
      const std::string name = platform::bytes_from_path(entry.path().filename());
      if (name.empty() || name[0] == '.') continue;
      const std::string path = dir + "/" + name;
      script(path);
      // Only plain files of the folder itself; a link (on Windows any reparse
      // point, which the status calls follow) could lead anywhere.
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec) || platform::is_host_link(entry.path()))
        continue;
      // A backslash or a control character in a member name could lead a
      // reader's extraction elsewhere.
      if (!is_safe_component(name)) {
        warnings_.push_back("not copied, its name is no plain file name: " + path);
        continue;
      }
      const std::string ext = ascii_lower(platform::bytes_from_path(entry.path().extension()));
      if (ext == ".raw" || ext == ".sum") continue;
      if (named_like_sequence_entry(name)) {
        warnings_.push_back("not copied, its name has the form of an enciphered entry's: " + path);
        continue;
      }
      const std::string entry_name = cid_ + "/" + folder + "/" + name;
      auto mtime = modification_time(path);
      auto size = readable_size(path);
      if (!mtime || !size) throw Abandon{"cannot read " + path};
      add(entry_name, file_job(entry.path(), *size, DeflateMode::compressed), *mtime);
    }
  }

  const ExportOptions& o_;
  std::ostream& out_;
  std::string data_;
  std::string cid_;
  std::optional<std::string> xguid_;
  RandomSource* random_ = nullptr;
  Announcer announce_;
  KnownFailures& known_;
  std::string key_, decoy_key_;
  TagKey tag_;
  std::unique_ptr<ArchiveBuilder> builder_;
  std::string archive_;             // the name reserved for the archive
  std::vector<std::string> later_;  // the names it may take instead
  std::vector<CipherJob> cipher_jobs_;
  std::vector<std::string> lines_;
  std::vector<std::string> touched_;
  std::vector<std::string> warnings_;
  std::size_t files_ = 0;
  int sequence_ = 1;
  bool client_written_ = false;
  bool closing_ = false;
};

// The tag key of the export key, derived now; the decoy key is derived on a
// thread of its own, which `decoy_keys` waits for, while the archive is
// being written (an entry that needs it waits for it). One after the other,
// the second derivation reuses the first one's table: two at once took as
// long here, with twice the memory and more of the processors' time.
std::optional<TagKey> archive_tag_key(const Edict& env, const ExportOptions& o,
                                      std::future<void>& decoy_keys) {
  const std::string key = export_key(_genpw(env), o.key_suffix);
  const auto derive = [&o](const std::string& text) -> std::optional<TagKey> {
    TagKey out{};
    if (o.tag_key) {
      if (o.tag_key(text.c_str(), out.data(), static_cast<int>(out.size())) != 0) return std::nullopt;
      return out;
    }
    auto keys = cipher::archive_keys(text);
    if (!keys) return std::nullopt;
    out = keys->tag;
    return out;
  };
  auto kept = std::make_unique<KeptKeyTable>();
  auto tag = derive(key);
  if (!tag) return tag;
  // The decoy key's tag is not needed; deriving it warms the library's keys.
  decoy_keys =
      std::async(std::launch::async, [derive, dkey = decoy_key(key), kept = std::move(kept)]() mutable {
        (void)derive(dkey);
        kept.reset();  // the table goes back now, not when the export ends
      });
  return tag;
}

ExportResult export_client(const sessions::RowList& rows, const SettingsMap& client, const Edict& env,
                           Progress* busy, const ExportOptions& options) {
  ExportResult result;
  auto cid_it = client.find("client.clientid");
  const std::string cid = cid_it == client.end() ? std::string() : cid_it->second;
  // A comma would split the directory lines, whose first field holds the id.
  if (!is_safe_component(cid) || cid.find(',') != std::string::npos) {
    result.status = ExportStatus::refused;
    result.message = "client id is not a usable folder name: \"" + cid + "\"";
    return result;
  }
  std::vector<std::string> paths;
  for (const auto& row : rows)
    if (row.selected && !row.header) paths.push_back(row.path);
  if (paths.empty()) return result;
  if (!options.encode || !valid_key_suffix(options.key_suffix)) {
    result.status = ExportStatus::abandoned;
    result.message = "client " + cid + ": no cipher or no valid key suffix";
    return result;
  }
  // A GUID that is not a compact GUID never enters a path: no sham counterpart.
  std::optional<std::string> xguid;
  if (auto g = client.find("client.xguid"); g != client.end() && clients::is_compact_guid(g->second))
    xguid = g->second;

  std::string why;
  auto archive = make_zfile_path(cid, env, &why);
  if (!archive) {
    result.status = ExportStatus::abandoned;
    result.message = "client " + cid + ": no archive written: " + why;
    return result;
  }
  std::vector<std::string> later = archive_names(cid, env);
  later.erase(later.begin(), std::find(later.begin(), later.end(), *archive) + 1);
  std::string placed = *archive;
  std::future<void> decoy_keys;  // waited for on the way out
  auto tag = archive_tag_key(env, options, decoy_keys);
  if (!tag) {
    platform::remove_file(archive_work_path(*archive));
    result.status = ExportStatus::abandoned;
    result.message = "client " + cid + ": archive abandoned: the keys cannot be derived";
    return result;
  }
  std::string failure;
  std::vector<std::string> warnings;
  std::unique_ptr<RandomSource> own_random;
  if (!options.random) own_random = std::make_unique<RandomSource>();
  RandomSource& random = options.random ? *options.random : *own_random;
  // Each attempt draws the same filler characters; a second attempt is made
  // only when the first met cipher failures, which it then leaves out.
  const RandomSource start = random;
  KnownFailures known;
  std::size_t given = 0;
  constexpr int kAttempts = 3;
  for (int attempt = 1; failure.empty(); ++attempt) {
    random = start;
    Writer w(env, options, cid, xguid, random, busy, given, known,
             *tag);  // its destructor drops an unfinished archive
    try {
      w.open(*archive, later);
      for (const auto& p : paths) w.file(p);
      if (w.finish()) {
        warnings = std::move(w.warnings());
        placed = w.placed();
        break;
      }
      if (attempt == kAttempts) failure = "the cipher fails differently at each attempt";
    } catch (const Abandon& a) {
      w.abandoned();
      failure = a.reason.empty() ? "unknown failure" : a.reason;
    }
  }
  if (!failure.empty()) {
    // Only the work file is ours: the archive's name was never given to it.
    platform::remove_file(archive_work_path(*archive));
    result.status = ExportStatus::abandoned;
    result.message = "client " + cid + ": archive abandoned: " + failure;
    return result;
  }
  result.status = ExportStatus::written;
  result.archive = placed;
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace

ExportResult do_lst(const sessions::RowList& rows, const SettingsMap& client, const Edict& env,
                    Progress* busy, const ExportOptions& options) {
  ExportResult result = export_client(rows, client, env, busy, options);
  // The progress lines of an abandoned archive end with the reason.
  if (options.script && result.status == ExportStatus::abandoned)
    (options.out ? *options.out : std::cout) << result.message << '\n';
  return result;
}

}  // namespace talvo::study
