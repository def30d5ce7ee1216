/*
 * Lays out a suite folder tree on disk and fills it with small client, session and stages files.
 * The constructor records the folder paths in the edict and creates the folders; the add methods
 * then build suite paths below them and write through write_suite_file, which maps each path to
 * the host. They are const because they change the disk, not the object. Failure is reported as an
 * empty path.
 */
#include "samples/install_tree.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/attributes.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace talvo::samples {

namespace fs = std::filesystem;

// The xguid line appears whenever the optional holds a value, even an empty one; nullopt leaves
// the line out.
std::string client_record_text(std::string_view code, std::string_view fullname,
                               std::optional<std::string_view> xguid, std::string_view dateofbirth,
                               std::string_view sex) {
  std::string s = "\n[client]\n";
  s += "clientid=" + std::string(code) + "\n";
  s += "fullname=" + std::string(fullname) + "\n";
  s += "dateofbirth=" + std::string(dateofbirth) + "\n";
  s += "biologicalsex=" + std::string(sex) + "\n";
  if (xguid) s += "xguid=" + std::string(*xguid) + "\n";
  s += "\n[Info]\nOriginDate=20240102\n";
  return s;
}

// The error code of create_directories is not examined: if the folder is missing, the open fails,
// the write does nothing and the stream tests false. An existing file is replaced.
bool write_suite_file(std::string_view suite_path, std::string_view bytes) {
  const fs::path host = platform::host_path(suite_path);
  std::error_code ec;
  fs::create_directories(host.parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool write_suite_file(std::string_view suite_path, const platform::Bytes& bytes) {
  return write_suite_file(suite_path,
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Separators are mixed on purpose of the settings format: the default program gives
// "c:/Talvo\Clients" but "c:/Talvo/Export". Folder errors are not reported here.
InstallTree::InstallTree(std::string program) : program_(std::move(program)) {
  edict_.values["PROGRAMPATH"] = program_;
  edict_.values["DATAPATH"] = program_ + "\\Clients";
  edict_.values["ARCHIVES"] = program_ + "\\Archives";
  edict_.values["EXPORTPATH"] = program_ + "/Export";
  edict_.values["FIXFONT"] = "Courier 10";
  std::error_code ec;
  for (const char* key : {"DATAPATH", "ARCHIVES", "EXPORTPATH"})
    fs::create_directories(platform::host_path(edict_.values[key]), ec);
}

// Read from the edict at each call, so a path changed through edict() redirects the client folders
// and session files added afterwards.
std::string InstallTree::data_path() const { return edict_.values.at("DATAPATH"); }
std::string InstallTree::archives_path() const { return edict_.values.at("ARCHIVES"); }
std::string InstallTree::export_path() const { return edict_.values.at("EXPORTPATH"); }

// Works in the order folder, record, attributes, and stops at the first failure; what was made
// before it stays on disk. Zero attributes skip the last step.
std::string InstallTree::add_client_folder(std::string_view folder, std::optional<std::string_view> record,
                                           std::uint32_t attributes) const {
  const std::string path = platform::join_backslash(data_path(), folder);
  if (!platform::make_folder(path)) return {};
  if (record && !write_suite_file(platform::join_backslash(path, "CLIENT."), *record)) return {};
  if (attributes && !platform::set_hidden_system(path, attributes)) return {};
  return path;
}

std::string InstallTree::add_client(std::string_view code, std::string_view fullname,
                                    std::optional<std::string_view> xguid) const {
  return add_client_folder(code, client_record_text(code, fullname, xguid));
}

std::string InstallTree::add_sham_client(std::string_view xguid, std::string_view code,
                                         std::string_view fullname) const {
  return add_client_folder(xguid, client_record_text(code, fullname, xguid), platform::kAttrHidden);
}

// The client and protocol folders need not exist yet, since write_suite_file creates them on the
// way.
std::string InstallTree::add_session_file(std::string_view folder, std::string_view protocol,
                                          std::string_view name, std::string_view bytes) const {
  std::string path = platform::join_backslash(
      platform::join_backslash(platform::join_backslash(data_path(), folder), protocol), name);
  return write_suite_file(path, bytes) ? path : std::string();
}

std::string InstallTree::add_session_file(std::string_view folder, std::string_view protocol,
                                          std::string_view name, const platform::Bytes& bytes) const {
  return add_session_file(folder, protocol, name,
                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string InstallTree::add_client_stages(std::string_view folder, std::string_view protocol,
                                           std::string_view layout) const {
  return add_session_file(folder, protocol, "STAGES." + std::string(layout), "[stages]\n");
}

// Built from program_ rather than the edict, so changing PROGRAMPATH there does not move the
// templates.
std::string InstallTree::add_stages_template(std::string_view cls, std::string_view layout) const {
  std::string path = program_ + "/Preferences/" + std::string(cls) + "/stages." + std::string(layout);
  return write_suite_file(path, "[stages]\n") ? path : std::string();
}

}  // namespace talvo::samples
