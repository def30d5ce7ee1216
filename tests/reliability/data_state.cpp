/*
 * Judges what a write operation, perhaps cut short, left on the drives. A snapshot maps each
 * file's relative path to its bytes, and check_state compares the present one with those from
 * before and after a complete reference run. Most content is compared byte for byte, but records,
 * the index and new archives have looser rules, since another run may give them other GUIDs or
 * bytes. The result tells whether the drives hold the old state, the new one, both or neither,
 * with the violations and leftover work files.
 */
#include "data_state.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "clients/client_index.h"
#include "settings/settings_file.h"

namespace talvo::testing {

namespace fs = std::filesystem;

// One tally for the whole process, created at the first call, so separate tests add to the same
// totals.
FaultTally& fault_tally() {
  static FaultTally t;
  return t;
}

// Only regular files are kept, so an empty folder makes no difference to a comparison. Paths get
// forward slashes on every host, which the name tests below rely on.
Snapshot snapshot(const fs::path& root) {
  Snapshot out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out[fs::relative(it->path(), root).generic_string()] = ss.str();
  }
  return out;
}

bool is_work_name(const std::string& relative) { return relative.ends_with(".part"); }

namespace {

// Windows drops the trailing dot of "CLIENT." from every name it creates.
bool is_record(const std::string& p) { return p.ends_with("/CLIENT.") || p.ends_with("/CLIENT"); }
// Numbered names match too: "C1_0sece.zip" ends like "C1_sece.zip", while the work name
// "C1_sece.zip.part" does not.
bool is_archive(const std::string& p) { return p.ends_with("sece.zip"); }

// The entry names of a complete archive (every entry read to its end, so
// its checksum is verified); nothing for anything else.
std::optional<std::vector<std::string>> archive_names(const std::string& bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller, so `bytes` must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  zip_error_fini(&error);
  if (!za) {
    // A successful open hands the source to the archive; only after a failed one is it still ours
    // to free.
    if (src) zip_source_free(src);
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (zip_int64_t i = 0; ok && i < zip_get_num_entries(za, 0); ++i) {
    names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    ok = f != nullptr;
    zip_int64_t n = 0;
    // The data is thrown away: n ends at 0 after a whole entry and below 0 on an error, such as a
    // wrong checksum.
    while (ok && (n = zip_fread(f, buf.data(), buf.size())) > 0) {
    }
    if (n < 0) ok = false;
    if (f) zip_fclose(f);
  }
  zip_discard(za);
  if (!ok) return std::nullopt;
  return names;
}
bool is_index(const std::string& p) { return p.ends_with("/Clients.index"); }
std::string folder_of(const std::string& p) { return p.substr(0, p.rfind('/')); }

// The record's map without the GUID's value; nothing when it does not parse
// or lacks its code name.
std::optional<SettingsMap> record_shape(const std::string& text) {
  auto map = settings::LoadConfigString(text);
  if (!map || !map->contains("client.clientid")) return std::nullopt;
  map->erase(std::string(talvo::kFilenameKey));
  // Replaced rather than erased, so a record with a GUID still differs from one without.
  if (auto g = map->find("client.xguid"); g != map->end()) g->second = "<guid>";
  return map;
}

// Two texts that do not parse are not the same record, even when their bytes are equal.
bool same_record(const std::string& a, const std::string& b) {
  auto x = record_shape(a), y = record_shape(b);
  return x && y && *x == *y;
}

// The index `now` must hold when it is rebuilt from the records beside it:
// code names, full names and GUIDs of the records of each data folder.
std::optional<std::string> index_mismatch(const std::string& index_path, const std::string& text,
                                          const Snapshot& now) {
  auto index = clients::decode_index(text);
  if (!index) return "does not decode (torn?)";
  const std::string data = folder_of(index_path) + "/";
  std::map<std::string, SettingsMap> records;
  for (const auto& [p, bytes] : now) {
    if (!p.starts_with(data) || !is_record(p)) continue;
    const std::string rest = p.substr(data.size());
    // Exactly one slash may follow the data folder: under "c/Data/", "c/Data/Abc/CLIENT." counts
    // and "c/Data/Abc/Old/CLIENT." does not.
    if (std::count(rest.begin(), rest.end(), '/') != 1) continue;
    auto map = settings::LoadConfigString(bytes);
    if (!map || !map->contains("client.clientid")) continue;
    records[(*map)["client.clientid"]] = *map;
  }
  // Catches a record that the index lacks; the loop below only looks from the index to the
  // records.
  if (index->size() != records.size())
    return "holds " + std::to_string(index->size()) + " clients, the folders " +
           std::to_string(records.size());
  for (const auto& [code, entry] : *index) {
    auto r = records.find(code);
    if (r == records.end()) return "lists " + code + ", which has no record";
    auto g = r->second.find("client.xguid");
    // A record without a GUID must be listed with kUnknownGuid, and one without a full name with
    // an empty name.
    const std::string guid = g == r->second.end() ? std::string(clients::kUnknownGuid) : g->second;
    if (entry.xguid != guid) return "GUID of " + code + " differs from its record";
    auto f = r->second.find("client.fullname");
    if (entry.fullname != (f == r->second.end() ? std::string() : f->second))
      return "name of " + code + " differs from its record";
  }
  return std::nullopt;
}

}  // namespace

// Both answers start true and each path can only take them away, so both stay true when the
// reference run changed nothing and neither did this one.
StateCheck check_state(const Snapshot& old_state, const Snapshot& new_state, const Snapshot& now) {
  StateCheck c;
  c.is_new = c.is_old = true;
  // Paths of either state, so that files the operation adds or removes are compared too.
  std::set<std::string> data;
  for (const auto& [p, _] : old_state)
    if (!is_work_name(p)) data.insert(p);
  for (const auto& [p, _] : new_state)
    if (!is_work_name(p)) data.insert(p);

  const auto get = [](const Snapshot& s, const std::string& p) -> const std::string* {
    auto it = s.find(p);
    return it == s.end() ? nullptr : &it->second;
  };
  // Archives: each name is a new archive; a file under an archive's name
  // must be a complete one with the entries of the reference run's.
  std::optional<std::vector<std::string>> reference;
  for (const auto& [p, bytes] : new_state)
    if (is_archive(p) && !old_state.contains(p)) reference = archive_names(bytes);
  for (const auto& [p, bytes] : now) {
    if (!is_archive(p) || old_state.contains(p)) continue;
    auto names = archive_names(bytes);
    if (!names) {
      c.violations.push_back(p + ": an incomplete or broken archive under a final name");
    } else if (reference && *names != *reference) {
      c.violations.push_back(p + ": an archive without the expected entries");
    }
  }
  for (const auto& [p, bytes] : new_state)
    if (is_archive(p) && !old_state.contains(p) && !now.contains(p)) c.is_new = false;
  // A new archive under any name rules out the old state, even if its number differs from the
  // reference run's.
  for (const auto& [p, bytes] : now)
    if (is_archive(p) && !old_state.contains(p)) c.is_old = false;

  for (const auto& p : data) {
    if (is_archive(p) && !old_state.contains(p)) continue;
    const std::string* was = get(old_state, p);
    const std::string* will = get(new_state, p);
    const std::string* is = get(now, p);
    // Absence counts as content: a path missing now matches a state in which it was missing as
    // well.
    const bool old_match = is ? (was && *was == *is) : !was;
    bool new_match = is ? (will && *will == *is) : !will;
    // Another run may give the record another GUID, so it matches the new state by shape; the old
    // state still needs equal bytes.
    if (is && will && is_record(p)) new_match = same_record(*is, *will);
    if (is_index(p) && is && will && !old_match) {
      // Its GUIDs may differ from the reference run's; it must fit the records.
      new_match = !index_mismatch(p, *is, now).has_value();
    }
    c.is_old &= old_match;
    c.is_new &= new_match;
    // One match is enough for each file. With one file old and another new there is no violation
    // here, but is_old and is_new both end false.
    if (old_match || new_match) continue;
    if (is_index(p)) {
      if (!is) continue;  // absent: the next list rebuilds it
      // An index that matches neither state still passes if it fits the records present now.
      if (auto why = index_mismatch(p, *is, now)) c.violations.push_back(p + ": " + *why);
      continue;
    }
    if (!is) {
      c.violations.push_back(p + ": missing");
    } else if (is_record(p)) {
      auto shape = record_shape(*is);
      c.violations.push_back(
          p + (shape ? ": neither the old nor the new record" : ": torn or unreadable record"));
    } else {
      c.violations.push_back(p + ": neither old nor new content (" + std::to_string(is->size()) + " bytes)");
    }
  }
  for (const auto& [p, bytes] : now) {
    // New archives were judged above. Anything else unknown to both states is a work file, which
    // is only reported, or a violation.
    if (data.contains(p) || is_archive(p)) continue;
    if (is_work_name(p)) {
      c.leftovers.push_back(p);
    } else {
      c.violations.push_back(p + ": a file in neither state");
    }
  }
  // Where the index exists it must always decode.
  for (const auto& [p, bytes] : now)
    if (is_index(p) && !clients::decode_index(bytes)) c.violations.push_back(p + ": index does not decode");
  return c;
}

}  // namespace talvo::testing
