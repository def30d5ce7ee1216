/*
 * Builds the export case for the fault-injection and kill tests: an install tree with one client's
 * sessions, then a do_lst run over a hand-made row list. Preparation and run name the session
 * files through the same session() helper and literals, so they have to change together. The
 * archive lands in the Export folder, where file_writer_ops.cpp looks for it when it tests
 * extraction.
 */
#include "export_ops.h"

#include "cipher/bf_scheme.h"
#include "platform/attributes.h"
#include "study/archive_writer.h"

namespace talvo::testing {

namespace {

constexpr const char* kGuid = "0123456789ABCDEFGHJKLMNPQR";

Edict export_env(const samples::InstallTree& tree) {
  Edict env = tree.edict();
  env.values["PROGRAMPATH"] = "c:/Talvo";
  env.values["DATAPATH"] = "c:/Talvo/Clients";
  env.values["EXPORTPATH"] = "c:/Talvo/Export";
  return env;
}

std::string session(const std::string& cid, const std::string& name) {
  return "c:/Talvo/Clients/" + cid + "\\SMR\\" + name;
}

// The second client's folder and id are the first one's GUID; that folder is hidden and no row
// lists it. unrelated.txt sits in the target folder, so the state checks notice if an export
// changes or removes it.
void client_with_sessions(const samples::InstallTree&) {
  samples::write_suite_file("c:/Talvo/BIN/Settings/smoptns.nin", "StudyName = Foo\n");
  samples::write_suite_file(
      "c:/Talvo/Clients/C1/CLIENT.",
      "[client]\r\nclientid=C1\r\nxguid=" + std::string(kGuid) + "\r\nfullname=Ann Lee\r\n");
  samples::write_suite_file(session("C1", "C1000001.RAW"), std::string(70000, 'r'));
  samples::write_suite_file(session("C1", "C1000001.SUM"), std::string(3001, 's'));
  samples::write_suite_file(session("C1", "notes.txt"), "plain copy\n");
  samples::write_suite_file("c:/Talvo/Clients/" + std::string(kGuid) + "/CLIENT.",
                            "[client]\nclientid=" + std::string(kGuid) + "\nfullname=Somebody Else\n");
  samples::write_suite_file("c:/Talvo/Clients/" + std::string(kGuid) + "/SMR/" + kGuid + "000001.RAW",
                            std::string(65000, 'h'));
  platform::set_hidden_system("c:/Talvo/Clients/" + std::string(kGuid), platform::kAttrHidden);
  samples::write_suite_file("c:/Talvo/Export/unrelated.txt", "kept");
}

}  // namespace

// put_archive in file_writer_ops.cpp takes the front() entry as its exporter, so do_lst has to
// stay first.
std::vector<WriteOperation> export_operations() {
  return {
      {"do_lst", client_with_sessions,
       [](const samples::InstallTree& tree) -> std::optional<bool> {
         sessions::RowList rows;
         rows.push_back({1, 0, "SMR", "c:/Talvo/Clients/C1\\SMR", 0, 0});
         rows.push_back({0, 1, "a", session("C1", "C1000001.RAW"), 1, 0});
         rows.push_back({0, 1, "b", session("C1", "C1000001.SUM"), 2, 0});
         const SettingsMap client{{"client.clientid", "C1"}, {"client.xguid", kGuid}};
         // Seed and clock are fixed, so each run starts from the same random state and time.
         study::RandomSource random(42);
         study::ExportOptions o;
         o.encode = &cipher::bf_encode;
         o.key_suffix = "q7x!";
         o.random = &random;
         o.clock = [] { return std::int64_t{1750000000}; };
         auto r = study::do_lst(rows, client, export_env(tree), nullptr, o);
         return r.status == study::ExportStatus::written;
       }},
  };
}

}  // namespace talvo::testing
