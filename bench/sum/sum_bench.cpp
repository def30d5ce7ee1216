// Loading a realistic 90-minute session, and dating a folder of 1,000 of
// them as the session listing does, each beside a plain read of the same
// files in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/text.h"
#include "formats/sum/loader.h"
#include "formats/sum/sumdate.h"
#include "platform/file_reader.h"
#include "samples/sum_builder.h"

namespace {

namespace fs = std::filesystem;

// Fills a directory below the system's temporary folder with identical session files and deletes
// it on destruction. The directory name depends only on the process id, so every Folder of one run
// shares the same directory, and the first one destroyed takes the files of the others with it.
// That suits objects that live until the program exits, as the two below do.
class Folder {
 public:
  explicit Folder(int files) {
    root_ = fs::temp_directory_path() / talvo::concat("talvo-sum-bench-", std::to_string(::getpid()));
    fs::create_directories(root_);
    const auto bytes = talvo::samples::realistic_session(90);
    size_ = bytes.size();
    for (int i = 0; i < files; ++i) {
      const auto p = root_ / talvo::concat("S", std::to_string(i), ".SUM");
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before anything reads it.
      std::ofstream(p, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      paths_.push_back(p.string());
    }
  }
  ~Folder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor; a
    // directory that is already gone is not an error.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const std::vector<std::string>& paths() const { return paths_; }
  std::size_t file_size() const { return size_; }

 private:
  fs::path root_;
  std::vector<std::string> paths_;
  std::size_t size_ = 0;
};

// Built on the first call; the benchmarks take the reference ahead of their loops, so writing the
// files is not timed.
const Folder& one() {
  static Folder f(1);
  return f;
}
const Folder& thousand() {
  static Folder f(1000);
  return f;
}

void BM_GetSumFile(benchmark::State& state) {
  const auto& path = one().paths().front();
  for (auto _ : state) {
    auto f = talvo::sum::get_sum_file(path);
    // The session spans 90 minutes, and 90 x 60 = 5400 seconds, so a partial load is reported as
    // an error instead of a fast time.
    if (!f || f->number_seconds != 5400) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * one().file_size()));
  state.counters["file_bytes"] = static_cast<double>(one().file_size());
}
BENCHMARK(BM_GetSumFile)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfSession(benchmark::State& state) {
  const auto& path = one().paths().front();
  for (auto _ : state) {
    auto bytes = talvo::platform::read_file(path);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * one().file_size()));
}
BENCHMARK(BM_PlainReadOfSession)->Unit(benchmark::kMillisecond);

void BM_SumdateFolder(benchmark::State& state) {
  const auto& folder = thousand();
  for (auto _ : state) {
    for (const auto& p : folder.paths()) {
      auto text = talvo::sum::sumdate(p);
      if (!text) state.SkipWithError("no date");
      benchmark::DoNotOptimize(text);
    }
  }
  // One iteration dates 1,000 files, so the item rate reads as files per second and compares
  // directly with the plain read below.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folder.paths().size()));
}
BENCHMARK(BM_SumdateFolder)->Unit(benchmark::kMillisecond);

void BM_PlainReadFolder(benchmark::State& state) {
  const auto& folder = thousand();
  for (auto _ : state) {
    for (const auto& p : folder.paths()) {
      auto bytes = talvo::platform::read_file(p);
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * folder.paths().size()));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * folder.paths().size() * folder.file_size()));
}
BENCHMARK(BM_PlainReadFolder)->Unit(benchmark::kMillisecond);

}  // namespace
