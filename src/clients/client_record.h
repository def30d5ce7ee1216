#pragma once
// Client records: the CLIENT. file of each client folder in the data folder,
// read and written through the settings-file module, and the registry's own
// stored environment record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/settings_map.h"

namespace talvo::clients {

// The registry's own folders, for environment records that lack them (the
// program's own record, from settings discovery, has no ARCHIVES).
inline constexpr std::string_view kDefaultArchives = "C:\\Talvo\\Archives";
inline constexpr std::string_view kDefaultDataPath = "C:\\Talvo\\Clients";

// The registry's stored environment record. It starts with ARCHIVES and
// DATAPATH only; SetEdict replaces it.
const Edict& localedict();
void SetEdict(const Edict& edict);

// True when a code name can stand as one folder name inside the data folder:
// not empty, not "." or "..", and without "/", "\", ":" or control bytes.
bool is_safe_code_name(std::string_view code);

// The file name of a client record.
inline constexpr std::string_view kClientFile = "CLIENT.";

// The settings map of a file, or nothing on any failure.
std::optional<SettingsMap> ReadClientFile(std::string_view path);
// The record of a client folder, or nothing when it cannot be read or parsed
// or holds no client.clientid.
std::optional<SettingsMap> GetClientFile(std::string_view folder);

// Results of WriteClientFile.
enum WriteResult : int {
  kWriteOk = 0,
  kWriteNoTarget = 1,       // no target given and no safe client.clientid
  kWriteCannotCreate = 3,   // the work file could not be created or written
  kWriteCannotReplace = 4,  // the work file could not be put in place
  kWriteNotWritable = 5,    // a value holds "%(" (see writable_value); nothing written
};

// The message for the first entry of `record` that cannot be written so that
// it reads back (its value holds "%("), or nothing when every entry can.
std::optional<std::string> unwritable_entry(const SettingsMap& record);

// Writes `record` to `target`, by default CLIENT. in the client's folder of
// DATAPATH. Removes "pcode" from the caller's record. A record with an entry
// that would not read back is refused whole (kWriteNotWritable): written
// without it, the record would lose it silently. The file is written as
// a work file beside the target and then put in its place in one step, so
// the client never lacks a record. A record read from the target itself is
// written whole; one read from another existing file takes that file as the
// pattern of the merging write.
int WriteClientFile(SettingsMap& record, const Edict& edict,
                    std::optional<std::string_view> target = std::nullopt, std::string* failure = nullptr);

// Creates the client's folder (an existing one is no failure) and writes its
// new record; returns the record, or nothing when the code name is unsafe, a
// value cannot be written (it holds "%("; then nothing is made at all), or
// the folder or the file cannot be made. `failure` then tells why.
std::optional<SettingsMap> CreateNewClientEntry(std::string_view code, std::string_view fullname,
                                                std::string_view dateofbirth, std::string_view sex,
                                                const Edict& edict,
                                                std::optional<std::string_view> remark = std::nullopt,
                                                std::string* failure = nullptr);

// As CreateNewClientEntry, for a code name that no client holds yet: the
// client's folder must be new. A folder of that name (in any letter case
// where names are looked up so) refuses the client, and `taken` is then set.
// Two programs creating the same code name at once, on one machine or on
// two workstations sharing the data folder, never both succeed, and neither
// replaces the other's record: the code name in lower case is claimed first
// by a folder "<code>.part" in the data folder, held until the record is
// written (a claim older than five minutes counts as abandoned).
std::optional<SettingsMap> CreateNewClientOnly(std::string_view code, std::string_view fullname,
                                               std::string_view dateofbirth, std::string_view sex,
                                               const Edict& edict, std::string* failure = nullptr,
                                               bool* taken = nullptr);

// Results of _updateGUIDentry.
enum GuidResult : int {
  kGuidOk = 0,
  kGuidNoRecord = 2,         // the file cannot be read or holds no client.clientid
  kGuidNotWritten = 3,       // the record with its new GUID could not be written (it is unchanged)
  kGuidIndexNotWritten = 4,  // the record was written, Clients.index could not be rebuilt
};

// Gives the record at `path` a compact GUID when it lacks one and then
// rebuilds Clients.index. A GuidResult.
int _updateGUIDentry(std::string_view path, const Edict& edict);
// 1 when the client's CLIENT. does not exist in the data folder (or the code
// name is no safe folder name), else _updateGUIDentry on it.
int UpdateClientGUIDEntry(std::string_view code, const Edict& edict);

namespace detail {
// _updateGUIDentry without the rebuild: `added` tells whether a GUID was
// written. Scans use it and rebuild the index once at their end.
int add_guid(std::string_view path, const Edict& edict, bool& added);
// The same for many records at once, written in one batch that pays for
// durability once (each record is still old or new after a crash). Returns,
// per path, the GUID the record holds now, or nothing when it has none (it
// cannot be read, holds no client.clientid, no GUID could be made, or it
// could not be written).
std::vector<std::optional<std::string>> add_guids(const std::vector<std::string>& paths);
// The data folder and the archive folder of an environment record: its own
// entry, else the stored record's, else the built-in default.
std::string data_path(const Edict& edict);
std::string archives_path(const Edict& edict);
}  // namespace detail

}  // namespace talvo::clients
