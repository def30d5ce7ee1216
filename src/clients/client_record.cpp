#include "clients/client_record.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "clients/client_index.h"
#include "clients/guid.h"
#include "core/text.h"
#include "platform/file_set.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/work_names.h"
#include "settings/settings_file.h"

namespace talvo::clients {

namespace fs = std::filesystem;

namespace {

Edict initial_edict() {
  Edict e;
  e.values["ARCHIVES"] = std::string(kDefaultArchives);
  e.values["DATAPATH"] = std::string(kDefaultDataPath);
  return e;
}

Edict& stored() {
  static Edict e = initial_edict();
  return e;
}

bool same_file(std::string_view a, std::string_view b) {
  std::error_code ec;
  const fs::path ha = platform::host_path(a), hb = platform::host_path(b);
  if (fs::equivalent(ha, hb, ec)) return true;
  return ha.lexically_normal() == hb.lexically_normal();
}

}  // namespace

const Edict& localedict() { return stored(); }
void SetEdict(const Edict& edict) { stored() = edict; }

bool is_safe_code_name(std::string_view code) {
  if (code.empty() || code == "." || code == "..") return false;
  for (unsigned char c : code) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

namespace detail {
namespace {
std::string folder_of(const Edict& edict, const std::string& key, std::string_view fallback) {
  if (auto p = edict.get(key)) return *p;
  if (auto p = stored().get(key)) return *p;
  return std::string(fallback);
}
}  // namespace

std::string data_path(const Edict& edict) { return folder_of(edict, "DATAPATH", kDefaultDataPath); }
std::string archives_path(const Edict& edict) { return folder_of(edict, "ARCHIVES", kDefaultArchives); }
}  // namespace detail

std::optional<std::string> unwritable_entry(const SettingsMap& record) {
  for (const auto& [key, value] : record) {
    // Keys that are never written cannot lose anything.
    if (key == kFilenameKey || key.find('.') == std::string::npos) continue;
    if (!settings::writable_value(value))
      return key + " holds \"%(\", which the settings reader takes for a reference to another option";
  }
  return std::nullopt;
}

std::optional<SettingsMap> ReadClientFile(std::string_view path) { return settings::LoadConfig(path); }

std::optional<SettingsMap> GetClientFile(std::string_view folder) {
  auto record = ReadClientFile(platform::join_backslash(folder, kClientFile));
  if (!record || !record->contains("client.clientid")) return std::nullopt;
  return record;
}

int WriteClientFile(SettingsMap& record, const Edict& edict, std::optional<std::string_view> target,
                    std::string* failure) {
  record.erase("pcode");
  if (auto why = unwritable_entry(record)) {
    if (failure) *failure = *why + ": the record is not written";
    return kWriteNotWritable;
  }
  std::string path;
  if (target) {
    path = *target;
  } else {
    auto code = record.find("client.clientid");
    if (code == record.end() || !is_safe_code_name(code->second)) return kWriteNoTarget;
    path = platform::join_backslash(platform::join_backslash(detail::data_path(edict), code->second),
                                    kClientFile);
  }

  // A record read from the target itself is written whole by the append
  // step, as if the target had been emptied first; any other existing file it
  // was read from serves as the pattern.
  SettingsMap copy = record;
  if (auto from = copy.find(kFilenameKey); from != copy.end() && same_file(from->second, path))
    copy.erase(from);

  if (auto r = platform::place_file(
          platform::suite_file(path, [&](std::ostream& out) { settings::WriteConfigFD(out, &copy); }));
      !r) {
    if (failure) *failure = r.error;
    return r.stage == platform::WriteStage::replace ? kWriteCannotReplace : kWriteCannotCreate;
  }
  return kWriteOk;
}

namespace {
enum class ExistingFolder { reuse, refuse };

// A claim on a code name in any letter case, held while the client's folder
// is made and its record written. A file server that looks names up in any
// case may make "New3" beside "new3" when two workstations ask at the same
// moment (it checks, then makes); the claim is a folder named after the code
// name in lower case plus ".part", so the server decides between one and the
// same name. A folder, because making one is a single step for every share
// client, where creating a file exclusively is not for all of them.
class CodeNameClaim {
 public:
  struct Refusal {
    bool taken = false;
    std::string why;
  };
  static std::optional<CodeNameClaim> take(const Edict& edict, std::string_view code, Refusal& refusal);
  CodeNameClaim(CodeNameClaim&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  CodeNameClaim& operator=(CodeNameClaim&& other) noexcept {
    std::swap(path_, other.path_);
    return *this;
  }
  ~CodeNameClaim() {
    if (!path_.empty()) platform::remove_empty_folder(path_);
  }

 private:
  explicit CodeNameClaim(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Making a client takes a moment; a claim older than this was left by a
// program that stopped while it held it.
constexpr std::chrono::minutes kClaimAbandoned{5};

std::optional<CodeNameClaim> CodeNameClaim::take(const Edict& edict, std::string_view code,
                                                 Refusal& refusal) {
  const std::string path =
      platform::reservation_name(platform::join_backslash(detail::data_path(edict), ascii_lower(code)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto made = platform::make_new_folder(path);
    if (made) return CodeNameClaim(path);
    if (made.code != EEXIST) {
      refusal = {false, "cannot create the folder " + path + ": " + made.error};
      return std::nullopt;
    }
    const auto age = platform::time_since_written(path);
    if (attempt > 0 || !age || *age < kClaimAbandoned || !platform::remove_empty_folder(path)) break;
  }
  refusal = {true, "the code name " + std::string(code) + " is taken: another program is creating it (" +
                       path + ")"};
  return std::nullopt;
}

std::optional<SettingsMap> create_entry(std::string_view code, std::string_view fullname,
                                        std::string_view dateofbirth, std::string_view sex,
                                        const Edict& edict, std::optional<std::string_view> remark,
                                        std::string* failure, ExistingFolder existing, bool* taken) {
  const auto fail = [&](std::string why) -> std::optional<SettingsMap> {
    if (failure) *failure = std::move(why);
    return std::nullopt;
  };
  if (taken) *taken = false;
  if (!is_safe_code_name(code)) return fail("the code name " + std::string(code) + " is no folder name");
  SettingsMap record;
  record["client.clientid"] = std::string(code);
  record["client.fullname"] = std::string(fullname);
  record["client.dateofbirth"] = std::string(dateofbirth);
  record["client.biologicalsex"] = std::string(sex);
  record["Info.OriginDate"] = "yyyymmdd";
  if (remark) record["Info.Remark"] = std::string(*remark);
  if (auto guid = xconvert(getGUID())) record["client.xguid"] = *guid;
  // Checked before the folder is made: a refused client leaves no trace.
  if (auto why = unwritable_entry(record)) return fail(*why + ": the client is not created");

  const std::string folder = platform::join_backslash(detail::data_path(edict), code);
  bool had_folder = false;
  std::optional<CodeNameClaim> claim;  // held until the record is written
  CodeNameClaim::Refusal refusal;
  if (existing == ExistingFolder::reuse) {
    had_folder = platform::folder_exists(folder);
    if (!platform::make_folder(folder)) return fail("cannot create the folder " + folder);
  } else if (claim = CodeNameClaim::take(edict, code, refusal); !claim) {
    if (taken) *taken = refusal.taken;
    return fail(refusal.why);
  } else if (auto made = platform::make_new_folder(folder); !made) {
    // Making the folder is what claims the code name: whoever made it first
    // holds it, however close behind the other program came.
    if (made.code != EEXIST) return fail("cannot create the folder " + folder + ": " + made.error);
    if (taken) *taken = true;
    return fail("the code name " + std::string(code) + " is taken: " + folder + " exists");
  }
  std::string why;
  if (WriteClientFile(record, edict, platform::join_backslash(folder, kClientFile), &why) != kWriteOk) {
    // A folder left without its record would keep the code name taken.
    if (!had_folder) platform::remove_empty_folder(folder);
    return fail("cannot write the record in " + folder + ": " + why);
  }
  return record;
}
}  // namespace

std::optional<SettingsMap> CreateNewClientEntry(std::string_view code, std::string_view fullname,
                                                std::string_view dateofbirth, std::string_view sex,
                                                const Edict& edict, std::optional<std::string_view> remark,
                                                std::string* failure) {
  return create_entry(code, fullname, dateofbirth, sex, edict, remark, failure, ExistingFolder::reuse,
                      nullptr);
}

std::optional<SettingsMap> CreateNewClientOnly(std::string_view code, std::string_view fullname,
                                               std::string_view dateofbirth, std::string_view sex,
                                               const Edict& edict, std::string* failure, bool* taken) {
  return create_entry(code, fullname, dateofbirth, sex, edict, std::nullopt, failure, ExistingFolder::refuse,
                      taken);
}

namespace detail {
int add_guid(std::string_view path, const Edict& edict, bool& added) {
  added = false;
  auto record = settings::LoadConfig(path);
  if (!record || !record->contains("client.clientid")) return kGuidNoRecord;
  if (record->contains("client.xguid")) return kGuidOk;
  auto guid = xconvert(getGUID());
  if (!guid) return kGuidOk;
  (*record)["client.xguid"] = *guid;
  added = WriteClientFile(*record, edict, path) == kWriteOk;
  return added ? kGuidOk : kGuidNotWritten;
}

std::vector<std::optional<std::string>> add_guids(const std::vector<std::string>& paths) {
  std::vector<std::optional<std::string>> guids(paths.size());
  std::vector<platform::NewFile> batch;
  std::vector<std::pair<std::size_t, std::string>> pending;  // path index, its new GUID
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto record = settings::LoadConfig(paths[i]);
    if (!record || !record->contains("client.clientid")) continue;
    if (auto it = record->find("client.xguid"); it != record->end()) {
      guids[i] = it->second;
      continue;
    }
    auto guid = xconvert(getGUID());
    if (!guid) continue;
    (*record)["client.xguid"] = *guid;
    // Read from the target itself: written whole, as WriteClientFile does.
    record->erase(kFilenameKey);
    record->erase("pcode");
    if (unwritable_entry(*record)) continue;
    batch.push_back(platform::suite_file(
        paths[i], [r = std::move(*record)](std::ostream& out) { settings::WriteConfigFD(out, &r); }));
    pending.emplace_back(i, std::move(*guid));
  }
  // Durable once for the whole batch (3,000 records once took 35 s, one file
  // and one folder sync each).
  const auto placed = platform::place_files(std::move(batch), {.durability = platform::Durability::once});
  for (std::size_t k = 0; k < pending.size(); ++k)
    if (placed.files[k]) guids[pending[k].first] = std::move(pending[k].second);
  return guids;
}
}  // namespace detail

int _updateGUIDentry(std::string_view path, const Edict& edict) {
  bool added = false;
  int result = detail::add_guid(path, edict, added);
  if (added && NewClientIndexNeeded(no_progress(), edict, true) != kIndexOk) return kGuidIndexNotWritten;
  return result;
}

int UpdateClientGUIDEntry(std::string_view code, const Edict& edict) {
  if (!is_safe_code_name(code)) return 1;
  const std::string path =
      platform::join_backslash(platform::join_backslash(detail::data_path(edict), code), kClientFile);
  if (!platform::file_exists(path)) return 1;
  return _updateGUIDentry(path, edict);
}

}  // namespace talvo::clients
