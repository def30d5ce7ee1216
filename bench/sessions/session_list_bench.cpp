// The session listing of a client with 1,000 RAW and 1,000 SUM files, beside a
// plain read of the same header bytes (270 of each RAW, 292 of each SUM).
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_drives.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"
#include "sessions/session_list.h"

using namespace talvo;

namespace {

constexpr int kEach = 1000;

struct Tree {
  bench::BenchDrives drives{"sessions"};
  samples::InstallTree tree;
  std::string client;
  std::vector<std::string> paths;
  Tree() {
    client = tree.add_client("abc", "Ann Bee", "04HSPKA5CW4WW0938MKQKAWDVU");
    // A short recording of 4 channels and a summary of a few blocks each.
    samples::RawFilePlan plan = samples::realistic_raw(4, 256, 60, 5);
    for (int i = 0; i < kEach; ++i) {
      plan.timecode = static_cast<std::uint32_t>(i * 60);
      char name[32];
      std::snprintf(name, sizeof name, "abc%06d.raw", i);
      paths.push_back(tree.add_session_file("abc", "SMR", name, samples::build_raw(plan).bytes));
      samples::SumHeaderPlan h;
      h.timecode = static_cast<std::uint32_t>(i * 60 + 30);
      samples::SumBuilder sum(h);
      for (int b = 0; b < 20; ++b) sum.data(static_cast<std::uint16_t>(b), 10);
      sum.end_mark();
      std::snprintf(name, sizeof name, "abc%06d.sum", i);
      paths.push_back(tree.add_session_file("abc", "SMR", name, sum.bytes()));
    }
  }
};

Tree& tree() {
  static auto t = std::make_unique<Tree>();
  return *t;
}

void BM_RawSumFilelist(benchmark::State& state) {
  const std::string client = tree().client;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto list = sessions::RawSumFilelist(client);
    rows = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_RawSumFilelist)->Unit(benchmark::kMillisecond);

// The floor: open each file and read the header bytes the date readers use.
void BM_PlainHeaderReads(benchmark::State& state) {
  const auto& paths = tree().paths;
  for (auto _ : state) {
    std::size_t bytes = 0;
    platform::Bytes buf;
    for (const auto& p : paths) {
      auto f = platform::FileReader::open_suite(p);
      if (!f) continue;
      f->read_at(0, p.ends_with(".raw") ? sessions::kRawDateBytes : sessions::kSumDateBytes, buf);
      bytes += buf.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_PlainHeaderReads)->Unit(benchmark::kMillisecond);

}  // namespace
