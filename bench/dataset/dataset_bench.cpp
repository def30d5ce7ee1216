// The dataset of the sample study, and of a client with 200 MB of RAW
// recordings (50 files of about 4 MB, half with sham counterparts and half
// with decoys, as bench_export's client), beside `extract --convert` of the
// same archives: each runs in a child process, and the ratio of the two
// times is printed with its goal.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

#include "../support/wall_times.h"
#include "analysis/convert_tree.h"
#include "cipher/bf_scheme.h"
#include "core/progress.h"
#include "dataset/dataset_build.h"
#include "platform/attributes.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "samples/raw_builder.h"
#include "samples/study_suite.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "study/batch.h"

namespace fs = std::filesystem;
using namespace talvo;

namespace {

const std::string kGuid = "0123456789ABCDEFGHJKLMNPQR";

struct Study {
  std::vector<fs::path> archives;
  std::string key;
};

study::ExportOptions export_options(const std::string& suffix) {
  study::ExportOptions o;
  o.encode = &cipher::bf_encode;
  o.encode_threadsafe = true;
  o.key_suffix = suffix;
  return o;
}

struct Trees {
  fs::path root = fs::absolute("bench-dataset-scratch");
  Study sample, large;

  Trees() {
    fs::remove_all(root);
    fs::create_directories(root);
    // The sample study (one minute per recording), as the demo exports it.
    setenv("TALVO_DRIVES", (root / "sample").c_str(), 1);
    const auto suite = samples::write_study_suite(60);
    Edict env;
    env.values = {{"PROGRAMPATH", suite.program}, {"DATAPATH", suite.data}, {"EXPORTPATH", suite.exports}};
    for (const auto& code : suite.clients) {
      auto found = study::find_client(code, env, no_progress());
      auto rows = study::client_rows(*found.record, env);
      study::mark_rows(rows, {});
      auto r = study::do_lst(rows, *found.record, env, nullptr, export_options("dm7q"));
      if (r.status == study::ExportStatus::written) sample.archives.push_back(platform::host_path(r.archive));
    }
    sample.key = study::key_from_study("Demo Study", "dm7q");

    // 50 recordings of 2048 s at 256 samples/s on four channels (4 MB each).
    setenv("TALVO_DRIVES", (root / "large").c_str(), 1);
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
      if (i <= 25) tree.add_session_file(kGuid, "SMR", kGuid + name, bytes);
      rows.push_back({0, 1, "row", tree.data_path() + "/BC01\\SMR\\BC01" + name, i, 0});
    }
    auto r = study::do_lst(rows, {{"client.clientid", "BC01"}, {"client.xguid", kGuid}}, tree.edict(),
                           nullptr, export_options("bn4q"));
    if (r.status == study::ExportStatus::written) large.archives.push_back(platform::host_path(r.archive));
    large.key = study::key_from_study("Bench", "bn4q");
  }
  ~Trees() { fs::remove_all(root); }
};

Trees& trees() {
  static Trees t;
  return t;
}

bool in_child(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// extract --convert of every archive, as talvo-unseal does it.
bool extract_convert(const Study& s, const fs::path& out) {
  fs::remove_all(out);
  return in_child([&] {
    bool ok = true;
    for (const auto& a : s.archives) {
      std::string error;
      auto sealed = study::SealedArchive::open(a, error);
      const fs::path dir = out / a.stem();
      ok = ok && sealed && study::extract_archive(*sealed, s.key, dir).empty();
      std::ostringstream quiet;
      StreamProgress progress(quiet);
      ok = ok && analysis::convert_tree(dir, progress).problems.empty();
    }
    return ok;
  });
}

bool bids(const Study& s, const fs::path& out) {
  fs::remove_all(out);
  return in_child([&] {
    dataset::DatasetOptions o;
    o.dir = out;
    o.version = "bench";
    std::ostringstream quiet;
    return dataset::build_dataset(s.archives, s.key, o, quiet).ok();
  });
}

void BM_SampleExtractConvert(benchmark::State& state) {
  for (auto _ : state)
    if (!extract_convert(trees().sample, trees().root / "out"))
      state.SkipWithError("extract --convert failed");
}
void BM_SampleBids(benchmark::State& state) {
  for (auto _ : state)
    if (!bids(trees().sample, trees().root / "out")) state.SkipWithError("bids failed");
}
void BM_LargeExtractConvert(benchmark::State& state) {
  for (auto _ : state)
    if (!extract_convert(trees().large, trees().root / "out"))
      state.SkipWithError("extract --convert failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}
void BM_LargeBids(benchmark::State& state) {
  for (auto _ : state)
    if (!bids(trees().large, trees().root / "out")) state.SkipWithError("bids failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}

}  // namespace

BENCHMARK(BM_SampleExtractConvert)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SampleBids)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LargeExtractConvert)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LargeBids)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  trees();  // built before anything is timed
  talvo::bench::WallTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const auto time_of = [&](const std::string& prefix) { return times.of(prefix); };
  for (const char* which : {"Sample", "Large"}) {
    const double convert = time_of("BM_" + std::string(which) + "ExtractConvert");
    const double dataset = time_of("BM_" + std::string(which) + "Bids");
    if (convert > 0 && dataset > 0)
      std::printf("%s: bids %.2f s, extract --convert %.2f s: %.2fx (goal <= 1.2x)\n",
                  std::string(which) == "Sample" ? "sample study" : "200 MB client", dataset, convert,
                  dataset / convert);
  }
  benchmark::Shutdown();
  return 0;
}
