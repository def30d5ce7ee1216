#pragma once
// A small install tree in a temporary drive folder for export tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "sessions/session_row.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

namespace talvo::testing {

inline constexpr std::string_view kGuid = "0123456789ABCDEFGHJKLMNPQR";
inline constexpr std::string_view kSuffix = "q7x!";

class ExportTree {
 public:
  explicit ExportTree(std::string data = "c:/Talvo/Clients", std::string study_line = "StudyName = Foo");

  TempDrives drives;
  Edict env;

  // Host path of a suite path below the drive folder.
  std::filesystem::path host(std::string_view suite) const;
  // Writes a file at a suite path with a fixed modification time.
  void put(std::string_view suite, std::string_view bytes, std::int64_t mtime = 1700000000) const;
  std::string data() const { return *env.get("DATAPATH"); }
  std::string exports() const { return *env.get("EXPORTPATH"); }
  // Client folder with a CLIENT. record (CR LF line ends) and, optionally, a
  // hidden sham folder with a longer record.
  SettingsMap add_client(std::string_view cid, std::string_view xguid = kGuid, bool sham = true) const;
  // A session file in a client folder; returns the path as the listing's row holds it.
  std::string add_file(std::string_view cid, std::string_view folder, std::string_view name,
                       std::string_view bytes, std::int64_t mtime = 1700000100) const;
  std::vector<std::string> export_files() const;

  study::ExportOptions options(bool script = false) const;
  study::RandomSource random{42};
  std::int64_t clock_value = 1750000000;
};

// Rows with every given path marked, under one header.
sessions::RowList marked(const std::vector<std::string>& paths);

std::string key_of(std::string_view study, std::string_view suffix = kSuffix);
std::string as_text(const platform::Bytes& b);
// True when the stock zip readers (unzip, 7z, Python) can be started through
// the shell. They are Linux programs: a Windows test under Wine cannot start
// them, and the checks that need them are then left out there.
bool stock_readers_reachable();

}  // namespace talvo::testing
