/*
 * Builds studies on disk for benchmarks, exports them to archives and returns the archive paths
 * with the key derived for them. Both builders point TALVO_DRIVES at the caller's folder, lay out
 * clients and sessions there, run the export and keep an archive only when its status is written.
 * The variable is process-wide and stays set after they return, so the later call decides where
 * drive paths lead.
 */
#include "study_trees.h"

#include <cstdio>
#include <cstdlib>

#include "cipher/bf_scheme.h"
#include "core/progress.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "samples/raw_builder.h"
#include "samples/study_suite.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "study/batch.h"

namespace fs = std::filesystem;

namespace talvo::bench {

namespace {

const std::string kGuid = "0123456789ABCDEFGHJKLMNPQR";

// The suffix given here has to match the one passed to key_from_study for the same study, since
// the returned key is derived from that.
study::ExportOptions export_options(const std::string& suffix) {
  study::ExportOptions o;
  o.encode = &cipher::bf_encode;
  o.encode_threadsafe = true;
  o.key_suffix = suffix;
  return o;
}

}  // namespace

Study write_sample_study(const fs::path& drives) {
  Study sample;
  setenv("TALVO_DRIVES", drives.c_str(), 1);
  const auto suite = samples::write_study_suite(60);
  Edict env;
  env.values = {{"PROGRAMPATH", suite.program}, {"DATAPATH", suite.data}, {"EXPORTPATH", suite.exports}};
  for (const auto& code : suite.clients) {
    auto found = study::find_client(code, env, no_progress());
    auto rows = study::client_rows(*found.record, env);
    study::mark_rows(rows, {});
    auto r = study::do_lst(rows, *found.record, env, nullptr, export_options("dm7q"));
    // A client whose export is not written is left out without an error, so there can be fewer
    // archives than clients.
    if (r.status == study::ExportStatus::written) sample.archives.push_back(platform::host_path(r.archive));
  }
  sample.key = study::key_from_study("Demo Study", "dm7q");
  return sample;
}

Study write_large_study(const fs::path& drives) {
  Study large;
  // 50 recordings of 2048 s at 256 samples/s on four channels (4 MB each).
  setenv("TALVO_DRIVES", drives.c_str(), 1);
  samples::InstallTree tree;
  samples::write_study_settings("c:/Talvo", "Bench", "bn4q");
  tree.add_client("BC01", "Bench Client", kGuid);
  tree.add_sham_client(kGuid, "BC01", "Sham");
  sessions::RowList rows{{1, 0, "SMR        ", tree.data_path() + "/BC01\\SMR", 0, 0}};
  for (int i = 1; i <= 50; ++i) {
    samples::RawFilePlan plan = samples::realistic_raw(4, 256, 2048, 5);
    plan.datecode = 739300 + static_cast<std::uint32_t>(i);
    const auto bytes = samples::build_raw(plan).bytes;
    char name[32];
    std::snprintf(name, sizeof name, "%06d.RAW", i);
    tree.add_session_file("BC01", "SMR", "BC01" + std::string(name), bytes);
    // Only the first 25 recordings get a sham counterpart, with the same bytes and number:
    // BC01000007.RAW pairs with the GUID followed by 000007.RAW. Recordings 26 to 50 have none, so
    // the export meets both cases.
    if (i <= 25) tree.add_session_file(kGuid, "SMR", kGuid + name, bytes);
    rows.push_back({0, 1, "row", tree.data_path() + "/BC01\\SMR\\BC01" + name, i, 0});
  }
  auto r = study::do_lst(rows, {{"client.clientid", "BC01"}, {"client.xguid", kGuid}}, tree.edict(), nullptr,
                         export_options("bn4q"));
  if (r.status == study::ExportStatus::written) large.archives.push_back(platform::host_path(r.archive));
  large.key = study::key_from_study("Bench", "bn4q");
  return large;
}

}  // namespace talvo::bench
