/*
 * Picks what an export without windows will hold. A code name is resolved through the client index
 * to a loaded record, the record's client id gives the session rows, and those are then marked or
 * turned into text. Headers and files share one flat list in which a file row belongs to the
 * nearest header above it, so row order must be kept. Marks are stored in the rows themselves.
 */
#include "study/batch.h"

#include <algorithm>
#include <cctype>

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "core/text.h"
#include "platform/paths.h"
#include "sessions/session_list.h"
#include "settings/settings_file.h"
#include "study/names.h"

namespace talvo::study {

namespace {

// The folder part is cut off first so that a dot in a folder name does not count: "a.b\s1" gives
// an empty string, "a.b\s1.raw" gives ".RAW".
std::string extension_upper(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_upper(name.substr(dot));
}

}  // namespace

int mark_rows(sessions::RowList& rows, const RowFilter& filter) {
  int marked = 0;
  std::string folder;
  for (auto& row : rows) {
    if (row.header) {
      // The header's path is the folder itself; the dummy child "\x" makes it the parent whose
      // name is taken.
      folder = parent_folder_name(row.path + "\\x");
      continue;
    }
    bool pass = filter.protocols.empty() ||
                std::find(filter.protocols.begin(), filter.protocols.end(), folder) != filter.protocols.end();
    const std::string date = row.text.substr(0, 10);
    // Year-first dates of fixed width sort as text, so no parsing is needed.
    if (filter.from && date < *filter.from) pass = false;
    if (filter.to && date > *filter.to) pass = false;
    if (filter.kind && extension_upper(row.path) != "." + *filter.kind) pass = false;
    // Overwrites any earlier mark; header rows are never touched.
    row.selected = pass ? 1 : 0;
    marked += pass ? 1 : 0;
  }
  return marked;
}

FoundClient find_client(std::string_view code, const Edict& env, Progress& busy) {
  FoundClient out;
  const clients::ClientIndex index = clients::_loadCdict(busy, env);
  const std::string want = ascii_upper(code);
  const clients::ClientEntry* entry = nullptr;
  for (const auto& [name, e] : index)
    if (ascii_upper(name) == want) {
      entry = &e;
      break;
    }
  if (!entry) {
    out.missing = true;
    out.message = "no client \"" + std::string(code) + "\" in the client index";
    return out;
  }
  // The code becomes a folder under DATAPATH, so it is checked before any path is built.
  if (!is_safe_component(entry->code)) {
    out.message = "client \"" + entry->code + "\" refused: its name is not a usable folder name";
    return out;
  }
  const std::string data = env.get("DATAPATH").value_or("");
  const std::string file = platform::join_backslash(platform::join_backslash(data, entry->code), "CLIENT.");
  auto record = settings::LoadConfig(file);
  if (!record || !record->count("client.clientid")) {
    out.message = "client \"" + entry->code + "\" refused: its record " + file + " cannot be read";
    return out;
  }
  if (!record->count("client.xguid")) {
    // As the selection dialog does: a GUID for an older record.
    clients::_updateGUIDentry(file, env);
    // The first copy stays in use if the reread fails.
    if (auto again = settings::LoadConfig(file); again && again->count("client.clientid")) record = again;
  }
  out.record = std::move(record);
  return out;
}

sessions::RowList client_rows(const SettingsMap& record, const Edict& env) {
  auto it = record.find("client.clientid");
  if (it == record.end() || !is_safe_component(it->second)) return {};
  return sessions::RawSumFilelist(env.get("DATAPATH").value_or("") + "/" + it->second);
}

std::vector<std::string> tree_lines(const sessions::RowList& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  // Line i always belongs to row i.
  for (const auto& row : rows) out.push_back(row.header ? row.text : "    " + row.text);
  return out;
}

}  // namespace talvo::study
