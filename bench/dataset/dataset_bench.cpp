// The dataset of the sample study, and of a client with 200 MB of RAW
// recordings (50 files of about 4 MB, half with sham counterparts and half
// with decoys, as bench_export's client), beside `extract --convert` of the
// same archives: each runs in a child process, and the ratio of the two
// times is printed with its goal.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "../support/study_trees.h"
#include "../support/wall_times.h"
#include "analysis/convert_tree.h"
#include "core/progress.h"
#include "dataset/dataset_build.h"
#include "study/archive_reader.h"
#include "study/key_memory.h"

namespace fs = std::filesystem;
using namespace talvo;

namespace {

using bench::Study;

// Scratch copies of both studies, under the working directory. The constructor clears what an
// interrupted run left before it writes; the destructor removes the whole folder, so only the
// parent process may run it.
struct Trees {
  fs::path root = fs::absolute("bench-dataset-scratch");
  Study sample, large;

  Trees() {
    fs::remove_all(root);
    fs::create_directories(root);
    sample = bench::write_sample_study(root / "sample");
    large = bench::write_large_study(root / "large");
  }
  ~Trees() { fs::remove_all(root); }
};

Trees& trees() {
  static Trees t;
  return t;
}

// Runs `work` in a forked copy of this process and returns true only for a normal exit with status
// 0; a child killed by a signal counts as failed. Only that status comes back, since whatever the
// work changes in memory stays in the child. _exit skips static destructors: with a plain exit the
// child would run ~Trees and delete the scratch folder the parent still needs.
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
      // `sealed` is tested before it is dereferenced. After a failure the && chain skips
      // extraction and conversion of the remaining archives, though each is still opened.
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
  // A nominal count, not a measured one: 50 recordings and 25 sham counterparts make 75, at 4 MiB
  // each 314,572,800 bytes per iteration. BM_LargeBids uses the same figure, so the two rates
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}
void BM_LargeBids(benchmark::State& state) {
  for (auto _ : state)
    if (!bids(trees().large, trees().root / "out")) state.SkipWithError("bids failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}

}  // namespace

// Real time, because the work happens in child processes and the parent's own CPU time leaves it
// out.
BENCHMARK(BM_SampleExtractConvert)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SampleBids)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LargeExtractConvert)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LargeBids)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // As the programs do.
  talvo::study::key_derivation_on_huge_pages();
  benchmark::Initialize(&argc, argv);
  trees();  // built before anything is timed
  talvo::bench::WallTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const auto time_of = [&](const std::string& prefix) { return times.of(prefix); };
  for (const char* which : {"Sample", "Large"}) {
    const double convert = time_of("BM_" + std::string(which) + "ExtractConvert");
    const double dataset = time_of("BM_" + std::string(which) + "Bids");
    // Both times must be above zero, which also guards the division. For example, 12 s against 10
    // s prints 1.20x. The goal is only printed: main returns 0 whatever the ratio.
    if (convert > 0 && dataset > 0)
      std::printf("%s: bids %.2f s, extract --convert %.2f s: %.2fx (goal <= 1.2x)\n",
                  std::string(which) == "Sample" ? "sample study" : "200 MB client", dataset, convert,
                  dataset / convert);
  }
  benchmark::Shutdown();
  return 0;
}
