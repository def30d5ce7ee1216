#pragma once
// An install tree of the suite for tests, benchmarks and the demo: the program
// folder, the client data folder with client folders and records, sham folders,
// protocol folders with session files, stages templates and the archive folder.
// Everything is addressed by suite paths, so the tree lands below TALVO_DRIVES.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/edict.h"
#include "platform/bytes.h"

namespace talvo::samples {

// The text of a CLIENT. record as the registry writes it.
std::string client_record_text(std::string_view code, std::string_view fullname,
                               std::optional<std::string_view> xguid = std::nullopt,
                               std::string_view dateofbirth = "03/07/1962", std::string_view sex = "U");

// Writes bytes at a suite path, creating the folders on the way. False on failure.
bool write_suite_file(std::string_view suite_path, std::string_view bytes);
bool write_suite_file(std::string_view suite_path, const platform::Bytes& bytes);

class InstallTree {
 public:
  // Creates the program folder `program` with its data, export and archive
  // folders and an environment record naming them (DATAPATH and ARCHIVES
  // joined with backslashes, as the suite's settings give them).
  explicit InstallTree(std::string program = "c:/Talvo");

  const Edict& edict() const { return edict_; }
  Edict& edict() { return edict_; }
  const std::string& program_path() const { return program_; }
  std::string data_path() const;
  std::string archives_path() const;
  std::string export_path() const;

  // A folder of the data folder, with `record` written as its CLIENT. when
  // given and the hidden/system bits of `attributes` set on it. Returns the
  // folder's suite path, or the empty text when the folder or its attributes
  // could not be made.
  std::string add_client_folder(std::string_view folder, std::optional<std::string_view> record,
                                std::uint32_t attributes = 0) const;
  // A live client: folder and record named by `code`.
  std::string add_client(std::string_view code, std::string_view fullname,
                         std::optional<std::string_view> xguid = std::nullopt) const;
  // A sham client folder named by `xguid` (hidden), whose record carries
  // `code` and `xguid`.
  std::string add_sham_client(std::string_view xguid, std::string_view code, std::string_view fullname) const;
  // A file in a protocol folder (or any sub-folder) of a client folder.
  std::string add_session_file(std::string_view folder, std::string_view protocol, std::string_view name,
                               const platform::Bytes& bytes) const;
  std::string add_session_file(std::string_view folder, std::string_view protocol, std::string_view name,
                               std::string_view bytes) const;
  // A stages file (e.g. "STAGES.8") in a client's protocol folder.
  std::string add_client_stages(std::string_view folder, std::string_view protocol,
                                std::string_view layout) const;
  // The stages template PROGRAMPATH/Preferences/<cls>/stages.<layout>.
  std::string add_stages_template(std::string_view cls, std::string_view layout) const;

 private:
  std::string program_;
  Edict edict_;
};

}  // namespace talvo::samples
