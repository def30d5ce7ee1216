/*
 * Builds input archives for the dataset tests by writing client folders to disk and running the
 * real export, do_lst, over them. client_archive exports one made-up client from the file bytes it
 * is given, while sample_study_archives writes a complete study tree and exports the clients it
 * can find there. Files and client records have to be in place before do_lst runs. A failed export
 * yields an empty path from the first and a shorter list from the second.
 */
#include "study_archives.h"

#include "cipher/bf_scheme.h"
#include "core/progress.h"
#include "platform/attributes.h"
#include "platform/paths.h"
#include "samples/raw_builder.h"
#include "samples/study_suite.h"
#include "samples/sum_builder.h"
#include "study/batch.h"

namespace talvo::testing {

namespace fs = std::filesystem;

fs::path client_archive(const ExportTree& tree, const std::string& cid, const std::vector<ClientFile>& files,
                        const std::string& sex, const std::string& xguid) {
  tree.put(tree.data() + "/" + cid + "/CLIENT.", "[client]\r\nclientid=" + cid + "\r\nxguid=" + xguid +
                                                     "\r\nfullname=Ann Lee\r\ndateofbirth=03/07/1962\r\n"
                                                     "biologicalsex=" +
                                                     sex + "\r\n");
  bool sham = false;
  std::vector<std::string> rows;
  for (const auto& f : files) {
    rows.push_back(tree.add_file(cid, f.folder, f.name, f.bytes));
    if (f.sham) {
      sham = true;
      // The sham file keeps the number and extension and swaps the prefix: for cid Q7X,
      // Q7X00001.RAW becomes xguid followed by 00001.RAW. A name shorter than cid makes substr
      // throw.
      tree.add_file(xguid, f.folder, xguid + f.name.substr(cid.size()), *f.sham);
    }
  }
  if (sham) {
    tree.put(tree.data() + "/" + xguid + "/CLIENT.",
             "[client]\nclientid=" + xguid + "\nxguid=" + xguid + "\nfullname=Sham Twin\nbiologicalsex=M\n");
    platform::set_hidden_system(tree.data() + "/" + xguid, platform::kAttrHidden);
  }
  auto r = study::do_lst(marked(rows), {{"client.clientid", cid}, {"client.xguid", xguid}}, tree.env, nullptr,
                         tree.options());
  if (r.status != study::ExportStatus::written) return {};
  return tree.host(r.archive);
}

std::string raw_bytes(std::uint32_t day, std::uint32_t time, unsigned seconds, std::uint16_t version,
                      bool half_rate) {
  samples::RawFilePlan spec = samples::realistic_raw(4, 256, seconds, 2);
  spec.version = version;
  spec.datecode = day;
  spec.timecode = time;
  if (half_rate) {
    auto& c = spec.channels.back();
    c.subset = 2;
    // Half the payload has to go with subset 2, so that a block still spans the same time at 128
    // samples/s as the others do at 256.
    for (auto& b : c.blocks) b.payload.resize(b.payload.size() / 2);
  }
  return samples::build_raw(spec).str();
}

std::string raw_bytes_with_gap(std::uint32_t day, std::uint32_t time) {
  samples::RawFilePlan plan = samples::realistic_raw(4, 256, 6, 2);
  plan.datecode = day;
  plan.timecode = time;
  // Blocks 0 to 2 keep their time stamps and the later ones move by 4 s in every channel alike, so
  // one-second blocks starting at 0 would read 0, 1, 2, 7, 8, 9 and end at 10.
  for (auto& c : plan.channels)
    for (std::size_t b = 3; b < c.blocks.size(); ++b) c.blocks[b].timestamp += 4;
  return samples::build_raw(plan).str();
}

std::string sum_bytes(std::uint32_t day, std::uint32_t time) {
  samples::SumHeaderPlan h;
  h.datecode = day;
  h.timecode = time;
  samples::SumBuilder b(h);
  b.thresh(0, {10, 20, 30, 40, 50}).data(1, 20).period(2, 10).data(3, 20).end_mark();
  const auto bytes = b.bytes();
  return std::string(bytes.begin(), bytes.end());
}

std::string sample_study_key() { return study::key_from_study("Demo Study", "dm7q"); }

std::vector<fs::path> sample_study_archives(unsigned raw_seconds) {
  const auto suite = samples::write_study_suite(raw_seconds);
  Edict env;
  env.values = {{"PROGRAMPATH", suite.program}, {"DATAPATH", suite.data}, {"EXPORTPATH", suite.exports}};
  study::ExportOptions options;
  options.encode = &cipher::bf_encode;
  options.encode_threadsafe = true;
  options.key_suffix = "dm7q";
  // options keeps a pointer to this source, so it must outlive the loop below.
  study::RandomSource random{7};
  options.random = &random;
  options.clock = [] { return std::int64_t{1750000000}; };
  NoProgress quiet;
  std::vector<fs::path> archives;
  for (const auto& code : suite.clients) {
    auto found = study::find_client(code, env, quiet);
    if (!found.record) continue;
    auto rows = study::client_rows(*found.record, env);
    // Rows need marking before do_lst, which writes no archive when none is marked.
    study::mark_rows(rows, {});
    auto r = study::do_lst(rows, *found.record, env, nullptr, options);
    if (r.status == study::ExportStatus::written) archives.push_back(platform::host_path(r.archive));
  }
  return archives;
}

std::string problems(const dataset::DatasetReport& r) {
  std::string out;
  for (const auto& p : r.problems) out += p + "\n";
  for (const auto& a : r.archives)
    for (const auto& p : a.problems) out += a.archive + ": " + p + "\n";
  return out;
}

}  // namespace talvo::testing
