/*
 * Exports a client's selected files into one zip archive in which an enciphered file is normally
 * followed by an enciphered counterpart. do_lst checks its input, reserves an archive name and
 * drives one Writer through open, file for each path and finish. The Writer gathers a line for
 * each A and B entry and the protocol folders it meets, and finish turns these into DIRFILE and
 * the plain copies before it closes the archive. A failure thrown as Abandon is caught in do_lst,
 * which removes the archive file and reports the reason.
 */
#include "export/archive_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>

#include "clients/guid.h"
#include "export/archive_builder.h"
#include "export/settings.h"
#include "platform/attributes.h"
#include "platform/file_reader.h"
#include "platform/paths.h"

namespace talvo::study {

namespace fs = std::filesystem;
using platform::Bytes;
using platform::ByteSpan;

std::optional<std::int64_t> modification_time(std::string_view suite_path) {
  std::error_code ec;
  auto t = fs::last_write_time(platform::host_path(suite_path), ec);
  if (ec) return std::nullopt;
  // The file clock's epoch differs between platforms, so the time is converted to system time
  // before it is cut to whole seconds.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::optional<Bytes> encodeblock(EncodeFn encode, const std::string& key, ByteSpan data, int* code,
                                 std::ostream* script_out) {
  // Rounds up to a multiple of 8: 13 bytes become 16, 16 stay 16, 0 stay 0. The added bytes are
  // zeros, and the cipher works in place on this copy.
  const std::size_t padded = (data.size() + 7) / 8 * 8;
  Bytes buf(data.begin(), data.end());
  buf.resize(padded, 0);
  // The cipher takes an int length, so larger data gets -1 without a call to it.
  int rc = padded > static_cast<std::size_t>(INT32_MAX)
               ? -1
               : encode(key.c_str(), buf.data(), static_cast<int>(padded));
  if (code) *code = rc;
  if (rc != 0) {
    if (script_out) *script_out << "error  " << rc << '\n';
    return std::nullopt;
  }
  return buf;
}

std::optional<std::string> make_zfile_path(std::string_view cid, const Edict& env, std::string* why) {
  const std::string folder = env.get("EXPORTPATH").value_or("");
  const std::string base = folder + "/" + std::string(cid);
  // Tries base_sece.zip first (i = -1), then base_0sece.zip, base_1sece.zip and so on,
  // kArchiveNameTries names in all.
  for (int i = -1; i < kArchiveNameTries - 1; ++i) {
    const std::string path = i < 0 ? base + "_sece.zip" : base + "_" + std::to_string(i) + "sece.zip";
    if (platform::file_attributes(path) != platform::kInvalidAttributes) continue;
    // Exclusive creation: a name taken meanwhile by someone else is passed over.
    std::FILE* f = std::fopen(platform::host_path(path).string().c_str(), "wbx");
    if (!f) {
      if (errno == EEXIST) continue;
      if (why) *why = "cannot create " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    // The empty file stays behind to hold the name until ArchiveBuilder truncates it.
    std::fclose(f);
    return path;
  }
  if (why) *why = "all " + std::to_string(kArchiveNameTries) + " archive names are taken in " + folder;
  return std::nullopt;
}

namespace {

std::string crlf_to_lf(const Bytes& b) {
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Drops a CR only when an LF follows it; a lone CR stays.
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] == '\n') continue;
    out += static_cast<char>(b[i]);
  }
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The raw byte count, before any line end conversion; nothing for a folder or another non-regular
// file.
std::optional<std::uint64_t> size_on_disk(std::string_view suite_path) {
  std::error_code ec;
  fs::path p = platform::host_path(suite_path);
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto n = fs::file_size(p, ec);
  if (ec) return std::nullopt;
  return n;
}

// Thrown to give up the whole archive; `reason` ends up in the result's message.
struct Abandon {
  std::string reason;
};

// One call of do_lst: the archive and what is gathered for it.
class Writer {
 public:
  Writer(const Edict& env, const ExportOptions& o, std::string cid, std::optional<std::string> xguid)
      : o_(o),
        out_(o.out ? *o.out : std::cout),
        data_(env.get("DATAPATH").value_or("")),
        cid_(std::move(cid)),
        xguid_(std::move(xguid)) {
    if (!o.random) own_random_ = std::make_unique<RandomSource>();
    random_ = o.random ? o.random : own_random_.get();
    // The decoy key is derived from the export key, so key_ must be set first.
    key_ = export_key(_genpw(env), o.key_suffix);
    decoy_key_ = decoy_key(key_);
  }

  void open(const std::string& archive) {
    archive_path_ = archive;
    std::string error;
    builder_ = ArchiveBuilder::create(platform::host_path(archive), error);
    if (!builder_) throw Abandon{error};
  }

  void file(const std::string& path, Progress* busy) {
    if (busy) busy->newstatus(path);
    script(path);
    const std::string protocol = protocol_part(path);
    // Noted before the file is read, so the folder's plain copies are made even when this file is
    // then skipped for an empty or failed encipherment.
    if (!protocol.empty() && std::find(touched_.begin(), touched_.end(), protocol) == touched_.end())
      touched_.push_back(protocol);

    auto live = platform::read_file(path);
    auto live_time = modification_time(path);
    if (!live || !live_time) throw Abandon{"cannot read " + path};
    auto [live_len, live_stretched] = fixname(path, cid_, *random_);
    int code = 0;
    auto enc = encodeblock(o_.encode, key_, *live, &code, o_.script ? &out_ : nullptr);
    // A cipher failure or an empty file: no entry, no line, no counterpart.
    if (!enc || enc->empty()) return;
    // The line holds the size before padding, so the zero fill can be cut off again: a 13-byte
    // file is listed as 13 though its entry has 16.
    add_a_entry(protocol, *enc, line_fields(live_len, live->size(), *live_time, 0, live_stretched));
    enc.reset();

    // The counterpart: the sham client's matching file, else a decoy.
    std::optional<Bytes> sham;
    std::string sham_path;
    std::uint32_t sham_attr = 0;
    if (xguid_) {
      const std::string sham_folder = data_ + "/" + *xguid_;
      sham_attr = platform::file_attributes(sham_folder);
      if (sham_attr != platform::kInvalidAttributes) {
        // The sham file is looked up by the last 10 characters of the live path: one ending in
        // 000123.raw leads to the sham GUID followed by 000123.raw, in the sham client's folder of
        // the same protocol.
        const std::string tail = path.size() > 10 ? path.substr(path.size() - 10) : path;
        sham_path = sham_folder + "/" + protocol + "/" + *xguid_ + tail;
        // The tail comes from the row's path and goes into a new one, so a tail with a parent
        // reference is not read.
        if (!has_parent_reference(tail)) sham = platform::read_file(sham_path);
        script(sham ? sham_path : "NF  " + sham_path);
      } else {
        script("no other " + sham_folder);
      }
    } else {
      script("no other " + data_ + "/");
    }
    std::optional<std::int64_t> sham_time = sham ? modification_time(sham_path) : std::nullopt;
    // Without a time no line can be written, so the file counts as not found and a decoy takes its
    // place.
    if (sham && !sham_time) sham.reset();

    if (sham) {
      auto [len, stretched] = fixname(sham_path, *xguid_, *random_);
      auto cenc = encodeblock(o_.encode, key_, *sham, &code, o_.script ? &out_ : nullptr);
      if (cenc && !cenc->empty())
        add_a_entry(protocol, *cenc, line_fields(len, sham->size(), *sham_time, sham_attr, stretched));
    } else {
      // The decoy is the live content enciphered with the decoy key; its line gives the live size
      // and time, but random characters before kDecoyTail in place of a name. After a live A1 it
      // becomes A2.
      std::string stretched = rchars(kDecoyRandomLength, *random_) + std::string(kDecoyTail);
      auto cenc = encodeblock(o_.encode, decoy_key_, *live, &code, o_.script ? &out_ : nullptr);
      if (cenc && !cenc->empty())
        add_a_entry(protocol, *cenc, line_fields(kDecoyTail.size(), live->size(), *live_time, 0, stretched));
    }
    live.reset();

    // Runs once, for the first file that was not skipped; whether that file's sham was found
    // decides if B2 is tried.
    if (!client_written_) {
      client_written_ = true;
      client_entries(sham.has_value(), sham_attr);
    }
  }

  void finish() {
    std::string dir;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (i) dir += '\n';
      dir += lines_[i];
    }
    auto enc = encodeblock(o_.encode, key_, platform::as_bytes(dir), nullptr, o_.script ? &out_ : nullptr);
    if (!enc) throw Abandon{"the directory entry cannot be enciphered"};
    // Goes through add and not add_entry, so DIRFILE has no line about itself. It must come after
    // the last A or B entry, or that entry's line would be lost.
    add(std::string("DIRFILE"), *enc, now());

    std::string touched;
    for (const auto& t : touched_) touched += (touched.empty() ? "" : " ") + t;
    script("touched protocol folders: " + touched);
    // Plain copies come after DIRFILE and are not listed in it.
    for (const auto& folder : touched_) plain_copies(folder);

    std::string names;
    for (const auto& n : builder_->names()) names += (names.empty() ? "" : " ") + n;
    script("archive entries: " + names);
    std::string error;
    if (!builder_->close(error)) throw Abandon{error};
  }

  const std::string& archive_path() const { return archive_path_; }
  std::vector<std::string>& warnings() { return warnings_; }

 private:
  void script(const std::string& line) {
    if (o_.script) out_ << line << '\n';
  }

  std::int64_t now() const {
    if (o_.clock) return o_.clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  static std::string line_fields(std::size_t len, std::uint64_t size, std::int64_t time, std::uint32_t attr,
                                 const std::string& stretched) {
    // For example 8,13,1700000000,0,text; add_entry puts the entry name and a comma in front.
    return std::to_string(len) + "," + std::to_string(size) + "," + std::to_string(time) + "," +
           std::to_string(attr) + "," + stretched;
  }

  void add(const std::string& name, const Bytes& bytes, std::int64_t mtime) {
    std::string error;
    if (!builder_->add(name, bytes, mtime, error)) throw Abandon{error};
  }

  void add_entry(const std::string& name, const Bytes& enc, const std::string& rest) {
    // The archive time is that of the export; the source file's own time stands only in the
    // enciphered line.
    add(name, enc, now());
    lines_.push_back(name + "," + rest);
  }

  // An A entry takes the next sequence number.
  void add_a_entry(const std::string& protocol, const Bytes& enc, const std::string& rest) {
    // Numbers run through the whole archive, across protocols.
    add_entry(cid_ + "/" + protocol + "/A" + std::to_string(sequence_), enc, rest);
    ++sequence_;
  }

  // B1 (and B2 when the first file's sham counterpart was read and the sham
  // folder holds a readable client file).
  void client_entries(bool sham_read, std::uint32_t sham_attr) {
    const std::string live_client = data_ + "/" + cid_ + "/client.";
    auto live_text = platform::read_file(live_client);
    auto live_size = size_on_disk(live_client);
    auto live_time = modification_time(live_client);
    // The live client file is required, while a sham one that cannot be fully read only means no
    // B2.
    if (!live_text || !live_size || !live_time) throw Abandon{"cannot read the client file " + live_client};

    std::optional<Bytes> sham_text;
    std::optional<std::uint64_t> sham_size;
    std::optional<std::int64_t> sham_time;
    std::string sham_client;
    if (sham_read) {
      sham_client = data_ + "/" + *xguid_ + "/client.";
      sham_text = platform::read_file(sham_client);
      sham_size = size_on_disk(sham_client);
      sham_time = modification_time(sham_client);
      if (!sham_text || !sham_size || !sham_time) sham_text.reset();
    }
    // B1 is padded with spaces to the sham file's size on disk, or to its own when there is no B2.
    // A live file of 100 bytes with 5 CRLF pairs shrinks to 95 and gets 5 spaces, or 25 when the
    // sham file has 120 bytes. A longer text is not cut.
    const std::uint64_t pad = sham_text ? *sham_size : *live_size;
    std::string b1 = crlf_to_lf(*live_text);
    if (b1.size() < pad) b1.append(pad - b1.size(), ' ');
    auto enc = encodeblock(o_.encode, key_, platform::as_bytes(b1), nullptr, o_.script ? &out_ : nullptr);
    if (!enc) throw Abandon{"the client file cannot be enciphered"};
    auto [len, stretched] = fixname(live_client, cid_, *random_);
    add_entry(cid_ + "/B1", *enc, line_fields(len, pad, *live_time, 0, stretched));
    if (!sham_text) return;
    std::string b2 = crlf_to_lf(*sham_text);
    auto enc2 = encodeblock(o_.encode, key_, platform::as_bytes(b2), nullptr, o_.script ? &out_ : nullptr);
    if (!enc2) throw Abandon{"the sham client file cannot be enciphered"};
    auto [len2, stretched2] = fixname(sham_client, *xguid_, *random_);
    add_entry(cid_ + "/B2", *enc2, line_fields(len2, *sham_size, *sham_time, sham_attr, stretched2));
  }

  // The other files of a protocol folder, unenciphered, in listing order.
  void plain_copies(const std::string& folder) {
    const std::string dir = data_ + "/" + cid_ + "/" + folder;
    std::error_code ec;
    fs::directory_iterator it(platform::host_path(dir), ec);
    if (ec) throw Abandon{"cannot list " + dir + ": " + ec.message()};
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      const std::string path = dir + "/" + name;
      script(path);
      // Only plain files of the folder itself; a link could lead anywhere.
      if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
      const std::string ext = lower(entry.path().extension().string());
      if (ext == ".raw" || ext == ".sum") continue;
      const std::string entry_name = cid_ + "/" + folder + "/" + name;
      // An unenciphered file named A1 in the folder would have the same entry name as an
      // enciphered one; the enciphered entry is kept.
      if (std::find(builder_->names().begin(), builder_->names().end(), entry_name) !=
          builder_->names().end()) {
        warnings_.push_back("not copied, its name is taken by an enciphered entry: " + path);
        continue;
      }
      auto mtime = modification_time(path);
      std::string error;
      // add_file is not called when the time is missing, so `error` is then empty and the message
      // is made from the path.
      if (!mtime || !builder_->add_file(entry_name, entry.path(), *mtime, error))
        throw Abandon{error.empty() ? "cannot read " + path : error};
    }
  }

  const ExportOptions& o_;
  std::ostream& out_;
  std::string data_;
  std::string cid_;
  std::optional<std::string> xguid_;
  std::unique_ptr<RandomSource> own_random_;
  RandomSource* random_ = nullptr;
  std::string key_, decoy_key_;
  std::string archive_path_;
  std::unique_ptr<ArchiveBuilder> builder_;
  std::vector<std::string> lines_;
  std::vector<std::string> touched_;
  std::vector<std::string> warnings_;
  int sequence_ = 1;
  bool client_written_ = false;
};

}  // namespace

ExportResult do_lst(const sessions::RowList& rows, const SettingsMap& client, const Edict& env,
                    Progress* busy, const ExportOptions& options) {
  ExportResult result;
  auto cid_it = client.find("client.clientid");
  const std::string cid = cid_it == client.end() ? std::string() : cid_it->second;
  // The id becomes part of folder and archive paths, so it is checked before any file is touched.
  if (!is_safe_component(cid)) {
    result.status = ExportStatus::refused;
    result.message = "client id is not a usable folder name: \"" + cid + "\"";
    return result;
  }
  std::vector<std::string> paths;
  for (const auto& row : rows)
    if (row.selected && !row.header) paths.push_back(row.path);
  // Nothing selected is no failure: the default result goes back and no archive name is reserved.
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
  std::string failure;
  std::vector<std::string> warnings;
  {
    Writer w(env, options, cid, xguid);  // its destructor drops an unfinished archive
    try {
      w.open(*archive);
      for (const auto& p : paths) w.file(p, busy);
      w.finish();
      // Moved out before the Writer is destroyed at the end of this scope.
      warnings = std::move(w.warnings());
    } catch (const Abandon& a) {
      // An empty `failure` means success below, so an empty reason needs a text.
      failure = a.reason.empty() ? "unknown failure" : a.reason;
    }
  }
  if (!failure.empty()) {
    std::error_code ec;
    // The Writer is gone by now and has let go of the archive, so the reserved file can be
    // removed.
    fs::remove(platform::host_path(*archive), ec);
    result.status = ExportStatus::abandoned;
    result.message = "client " + cid + ": archive abandoned: " + failure;
    return result;
  }
  result.status = ExportStatus::written;
  result.archive = *archive;
  result.warnings = std::move(warnings);
  return result;
}

}  // namespace talvo::study
