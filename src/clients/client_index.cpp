#include "clients/client_index.h"

#include <algorithm>
#include <tuple>

#include "clients/client_record.h"
#include "core/text.h"
#include "platform/attributes.h"
#include "platform/file_moves.h"
#include "platform/file_reader.h"
#include "platform/file_set.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/work_names.h"

namespace talvo::clients {

namespace {

constexpr std::string_view kClasses[] = {"SMR", "AT", "EXP"};

// Wildcard match of a name against "*" and "?", ignoring letter case as the
// suite's file system does.
bool wildcard_match(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || ascii_lower(pattern[p]) == ascii_lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string index_path(const Edict& edict) {
  return platform::join_backslash(detail::data_path(edict), kIndexFile);
}

std::vector<std::string> set_up_classes(const std::string& folder) {
  // One listing of the client folder finds its protocol folders (in any
  // letter case); only those are listed in turn.
  std::vector<std::string> present(std::size(kClasses));
  for (const auto& entry : platform::list_folder(folder)) {
    if (!entry.is_folder) continue;
    for (std::size_t k = 0; k < std::size(kClasses); ++k)
      if (present[k].empty() && ascii_lower(entry.name) == ascii_lower(kClasses[k])) present[k] = entry.name;
  }
  std::vector<std::string> out;
  for (std::size_t k = 0; k < std::size(kClasses); ++k) {
    if (present[k].empty()) continue;
    const std::string_view cls = kClasses[k];
    for (const auto& entry : platform::list_folder(platform::join_backslash(folder, present[k]))) {
      if (!entry.is_folder && ascii_lower(entry.name).starts_with("stages.")) {
        out.emplace_back(cls);
        break;
      }
    }
  }
  return out;
}

struct ScanResult {
  ClientIndex index;
  bool guids_added = false;
};

ScanResult scan(Progress& busy, const Edict& edict, std::optional<std::string_view> pattern, bool live) {
  busy.open(kBusyScanText);
  std::string folder, name_pattern = "*";
  if (pattern) {
    std::size_t cut = pattern->find_last_of("\\/");
    folder = cut == std::string_view::npos ? std::string() : std::string(pattern->substr(0, cut));
    name_pattern =
        cut == std::string_view::npos ? std::string(*pattern) : std::string(pattern->substr(cut + 1));
  } else {
    folder = detail::data_path(edict);
  }

  struct Candidate {
    std::string key, name;
  };
  std::vector<Candidate> kept;
  for (auto& entry : platform::list_folder(folder)) {
    // A name ending in ".part" is a claim on a code name being created.
    if (!entry.is_folder || entry.name.starts_with('.') || entry.name.ends_with(platform::kWorkSuffix) ||
        !wildcard_match(name_pattern, entry.name))
      continue;
    std::uint32_t attributes = platform::file_attributes(platform::join_backslash(folder, entry.name));
    if (attributes == platform::kInvalidAttributes) continue;
    bool sham = (attributes & (platform::kAttrHidden | platform::kAttrSystem)) != 0;
    if (sham == live) continue;
    kept.push_back({ascii_lower(entry.name), std::move(entry.name)});
  }
  std::sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.key, a.name) < std::tie(b.key, b.name);
  });

  const std::string of_all = " of " + std::to_string(kept.size()) + " client folders";
  std::size_t done = 0;
  // Entries in folder order; those whose record lacks a GUID get it below,
  // all such records written in one batch.
  std::vector<ClientEntry> entries;
  std::vector<std::size_t> legacy;
  std::vector<std::string> legacy_files;
  for (const auto& c : kept) {
    busy.newstatus(std::to_string(++done) + of_all);
    const std::string path = platform::join_backslash(folder, c.name);
    auto record = GetClientFile(path);
    if (!record) continue;
    const std::string code = (*record)["client.clientid"];
    if (!is_safe_code_name(code)) continue;
    if (live && ascii_lower(code) != c.key) continue;
    ClientEntry entry;
    entry.code = code;
    if (auto it = record->find("client.fullname"); it != record->end()) entry.fullname = it->second;
    if (auto it = record->find("client.xguid"); it != record->end()) {
      entry.xguid = it->second;
    } else {
      legacy.push_back(entries.size());
      legacy_files.push_back(platform::join_backslash(path, kClientFile));
    }
    entry.classes = set_up_classes(path);
    entries.push_back(std::move(entry));
  }

  ScanResult result;
  const auto guids = detail::add_guids(legacy_files);
  for (std::size_t k = 0; k < legacy.size(); ++k) {
    // A record read again may have got a GUID from another program meanwhile.
    entries[legacy[k]].xguid = guids[k].value_or(std::string(kUnknownGuid));
    result.guids_added |= guids[k].has_value();
  }
  // A later folder whose record carries the same code name replaces the entry.
  for (auto& entry : entries) result.index[entry.code] = std::move(entry);
  busy.close();
  return result;
}

int write_index(const ClientIndex& index, const Edict& edict) {
  const std::string target = index_path(edict);
  const std::string text = encode_index(index);
  if (auto r = platform::place_file(platform::suite_file(target, [&](std::ostream& out) { out << text; }));
      !r)
    return r.stage == platform::WriteStage::replace ? kIndexCannotReplace : kIndexCannotWrite;
  return kIndexOk;
}

}  // namespace

ClientIndex makeCDlist(Progress& busy, const Edict& edict, std::optional<std::string_view> pattern,
                       bool live) {
  ScanResult r = scan(busy, edict, pattern, live);
  if (r.guids_added) {
    // Records were given GUIDs: the index is rebuilt once, now. A live scan of
    // the data folder itself already holds what that rebuild would find.
    if (live && !pattern)
      write_index(r.index, edict);
    else
      NewClientIndexNeeded(no_progress(), edict, true);
  }
  return r.index;
}

ClientIndex ShamClientList(Progress& busy, const Edict& edict) {
  return makeCDlist(busy, edict, std::nullopt, false);
}

int NewClientIndexNeeded(Progress& busy, const Edict& edict, bool force) {
  if (!force) {
    platform::remove_file(index_path(edict));
    return kIndexOk;
  }
  return write_index(scan(busy, edict, std::nullopt, true).index, edict);
}

ClientIndex _loadCdict(Progress& busy, const Edict& edict) {
  if (auto reader = platform::FileReader::open_suite(index_path(edict))) {
    if (auto bytes = reader->read_all()) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (auto index = decode_index(text)) return std::move(*index);
    }
  }
  // Missing or undecodable: build it. The scan's result is the index, even
  // when the file cannot be written.
  ClientIndex index = scan(busy, edict, std::nullopt, true).index;
  write_index(index, edict);
  return index;
}

}  // namespace talvo::clients
