#pragma once
// The client index: one entry per client of the data folder, built by a scan
// of the client folders and kept in the file Clients.index so that lists need
// not read every record.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/progress.h"

namespace talvo::clients {

struct ClientEntry {
  std::string code;                  // the code name as the record spells it
  std::string fullname;              // empty when the record has none
  std::string xguid;                 // compact GUID, or "Unknown"
  std::vector<std::string> classes;  // set-up protocol classes, in table order
  bool operator==(const ClientEntry&) const = default;
};

// Code name -> entry.
using ClientIndex = std::map<std::string, ClientEntry>;

inline constexpr std::string_view kIndexFile = "Clients.index";
inline constexpr std::string_view kUnknownGuid = "Unknown";
inline constexpr std::string_view kBusyScanText = "Busy examining client files...";

// Scans the folders matched by `pattern` (a folder, a separator and a name
// pattern with "*" and "?"; default: every folder of DATAPATH): live folders
// (neither hidden nor system) when `live`, else sham folders. Records without
// a GUID get one; Clients.index is then rewritten once. `busy` is opened
// while the scan runs, its status telling "n of N client folders".
ClientIndex makeCDlist(Progress& busy, const Edict& edict,
                       std::optional<std::string_view> pattern = std::nullopt, bool live = true);
// The sham clients of the data folder.
ClientIndex ShamClientList(Progress& busy, const Edict& edict);

// Results of NewClientIndexNeeded.
enum IndexResult : int {
  kIndexOk = 0,
  kIndexCannotWrite = 3,    // the work file could not be created or written
  kIndexCannotReplace = 4,  // the work file could not be put in place
};

// force false: removes Clients.index (a missing file is no failure). force
// true: scans the live clients and writes Clients.index anew under its work
// name (platform/work_names.h), put in place in one step.
int NewClientIndexNeeded(Progress& busy, const Edict& edict, bool force);

// The index from Clients.index; a missing or undecodable file is rebuilt first.
ClientIndex _loadCdict(Progress& busy, const Edict& edict);

// The text form of Clients.index (docs/client-index.md) and its reader;
// nothing for a text that is not a complete index.
std::string encode_index(const ClientIndex& index);
std::optional<ClientIndex> decode_index(std::string_view text);

}  // namespace talvo::clients
