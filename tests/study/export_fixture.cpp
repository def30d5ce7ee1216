/*
 * Builds the install tree that the export tests run on and the options and rows they hand to the
 * export. The constructor sets the paths and writes the settings, after which a test adds clients
 * and files and asks for options. Writing goes through put, which maps suite paths to the
 * temporary drives and fixes file times, so that runs can be compared.
 */
#include "export_fixture.h"

#include <cstdio>
#include <fstream>

#include "cipher/bf_scheme.h"
#include "platform/attributes.h"
#include "platform/paths.h"

namespace talvo::testing {

namespace fs = std::filesystem;

ExportTree::ExportTree(std::string data, std::string study_line) {
  env.values["PROGRAMPATH"] = "c:/Talvo";
  env.values["DATAPATH"] = std::move(data);
  env.values["EXPORTPATH"] = "c:/Talvo/Export";
  env.values["FIXFONT"] = "Lucida Console 11";
  put("c:/Talvo/BIN/Settings/smoptns.nin", "# study\n" + study_line + "\n");
  put("c:/Talvo/BIN/Settings/studykey.nin", "KeySuffix = " + std::string(kSuffix) + "\n");
  fs::create_directories(host("c:/Talvo/Export"));
}

fs::path ExportTree::host(std::string_view suite) const { return platform::host_path(suite); }

// The temporary stream is closed at the end of its statement, before the time is set; a later
// write or close could change the time again.
void ExportTree::put(std::string_view suite, std::string_view bytes, std::int64_t mtime) const {
  fs::path p = host(suite);
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(mtime));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

SettingsMap ExportTree::add_client(std::string_view cid, std::string_view xguid, bool sham) const {
  const std::string c(cid), g(xguid);
  put(data() + "/" + c + "/CLIENT.",
      "[client]\r\nclientid=" + c + "\r\nxguid=" + g + "\r\nfullname=Ann Lee\r\n", 1700000050);
  if (sham) {
    put(data() + "/" + g + "/CLIENT.",
        "[client]\nclientid=" + g + "\nxguid=" + g + "\nfullname=Somebody Else Entirely\n", 1700000060);
    // The attribute goes on the folder, which exists only once put has written the record in it.
    platform::set_hidden_system(data() + "/" + g, platform::kAttrHidden);
  }
  return {{"client.clientid", c}, {"client.xguid", g}};
}

std::string ExportTree::add_file(std::string_view cid, std::string_view folder, std::string_view name,
                                 std::string_view bytes, std::int64_t mtime) const {
  // Backslashes follow the client's data path, as in c:/Talvo/Clients/C1\SMR\C1000001.RAW, and the
  // same mixed string is both written to and returned.
  const std::string row =
      data() + "/" + std::string(cid) + "\\" + std::string(folder) + "\\" + std::string(name);
  put(row, bytes, mtime);
  return row;
}

std::vector<std::string> ExportTree::export_files() const {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(host(exports()))) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

study::ExportOptions ExportTree::options(bool script) const {
  study::ExportOptions o;
  o.encode = &cipher::bf_encode;
  o.encode_threadsafe = true;
  o.key_suffix = std::string(kSuffix);
  o.script = script;
  // The options point at the tree's own generator, so the tree must outlive them, and a second
  // export carries on the random sequence instead of restarting it.
  o.random = const_cast<study::RandomSource*>(&random);
  // Takes the clock value as it is now; a later change to clock_value needs a new call of options.
  o.clock = [v = clock_value] { return v; };
  return o;
}

sessions::RowList marked(const std::vector<std::string>& paths) {
  sessions::RowList rows;
  rows.push_back({1, 0, "SMR        ", "folder", 0, 0});
  // Offsets follow the order given, from 1, since the header holds 0: two paths get 1 and 2.
  int offset = 1;
  for (const auto& p : paths) rows.push_back({0, 1, "row", p, offset++, 0});
  return rows;
}

std::string key_of(std::string_view study, std::string_view suffix) {
  return study::key_from_study(study, suffix);
}

std::string as_text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

bool stock_readers_reachable() { return run_command("unzip -v").status == 0; }

}  // namespace talvo::testing
