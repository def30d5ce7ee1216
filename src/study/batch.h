#pragma once
// Export without windows: finding clients by code name as the selection
// dialog does, choosing their session rows by filters, and the rows as the
// selection tree shows them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/progress.h"
#include "core/settings_map.h"
#include "sessions/session_row.h"

namespace talvo::study {

struct RowFilter {
  std::vector<std::string> protocols;   // folder names (SMR, AT, EXP); empty: all folders
  std::optional<std::string> from, to;  // YYYY-MM-DD, both included
  std::optional<std::string> kind;      // "RAW" or "SUM"; none: both
};

// Marks the file rows that pass the filter (the recording date is the start
// of the row's text); returns how many are marked.
int mark_rows(sessions::RowList& rows, const RowFilter& filter);

struct FoundClient {
  std::optional<SettingsMap> record;  // nothing: not found or refused
  bool missing = false;               // true: no such client
  std::string message;
};

// The client with this code name (letter case ignored) from the client index,
// its record read, and given a compact GUID when it has none.
FoundClient find_client(std::string_view code, const Edict& env, Progress& busy);

// The client's session rows, listed as the export lists them.
sessions::RowList client_rows(const SettingsMap& record, const Edict& env);

// One line per row: header rows as they are, file rows behind four blanks.
std::vector<std::string> tree_lines(const sessions::RowList& rows);

}  // namespace talvo::study
