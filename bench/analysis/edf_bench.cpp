// A 200 MB RAW session (8 channels at 1024 per second, 3 h 23 min, a data
// block per second per channel, control entries every 5 seconds) converted to
// EDF+, beside a plain read of the same file: every channel through rawread,
// and the whole file in one read. Goal: the conversion within 2x of the
// reader's read. The export moves its file into place after syncing it to
// disk; TALVO_BENCH_DIR=/dev/shm (a memory file system, where syncing costs
// nothing) measures the conversion without the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../support/bench_drives.h"
#include "analysis/edf_export.h"
#include "formats/raw/channels.h"
#include "formats/raw/header.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "samples/raw_builder.h"

using namespace talvo;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kChannels = 8;
constexpr unsigned kRate = 1024;
constexpr unsigned kSeconds = 12200;

fs::path bench_dir() {
  const char* env = std::getenv("TALVO_BENCH_DIR");
  return env && *env ? fs::path(env) : fs::temp_directory_path();
}

struct Session {
  bench::BenchDrives drives{"edf"};
  fs::path raw = bench_dir() / "talvo-bench-edf-session.raw";
  fs::path edf = bench_dir() / "talvo-bench-edf-session.edf";
  std::uint64_t bytes = 0;
  Session() {
    samples::build_raw(samples::realistic_raw(kChannels, kRate, kSeconds, 5)).write(raw);
    bytes = fs::file_size(raw);
  }
  ~Session() {
    std::error_code ec;
    fs::remove(raw, ec);
    fs::remove(edf, ec);
  }
};

Session& session() {
  static auto s = std::make_unique<Session>();
  return *s;
}

void throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session().bytes));
  state.counters["MB"] = static_cast<double>(session().bytes) / 1e6;
}

// Every channel's samples as the reader gives them.
void BM_ReadAllChannels(benchmark::State& state) {
  auto& s = session();
  for (auto _ : state) {
    auto fd = raw::RawFile::open_host(s.raw);
    std::size_t n = 0;
    for (unsigned k = 0; k < kChannels; ++k)
      for (const auto& run : raw::rawread(*fd, k).runs) n += run.size();
    benchmark::DoNotOptimize(n);
  }
  throughput(state);
}
BENCHMARK(BM_ReadAllChannels)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The whole file in one read: the floor of anything that touches all of it.
void BM_ReadWholeFile(benchmark::State& state) {
  auto& s = session();
  platform::Bytes buf(s.bytes);
  for (auto _ : state) {
    auto r = platform::FileReader::open(s.raw);
    benchmark::DoNotOptimize(r->read_at(0, std::span<std::uint8_t>(buf)));
  }
  throughput(state);
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same number of bytes written to a new file: the floor of any converter
// whose output is as large as its input.
void BM_WriteWholeFile(benchmark::State& state) {
  auto& s = session();
  const platform::Bytes buf(s.bytes, 0x5A);
  for (auto _ : state) {
    auto w = platform::FileWriter::create_host(s.edf, platform::CreateMode::truncate);
    benchmark::DoNotOptimize(w->write(buf));
    w->close();
  }
  throughput(state);
}
BENCHMARK(BM_WriteWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_ExportEdf(benchmark::State& state) {
  auto& s = session();
  for (auto _ : state) {
    const auto r = analysis::export_edf(s.raw, s.edf);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  throughput(state);
  state.counters["EDF MB"] = static_cast<double>(fs::file_size(s.edf)) / 1e6;
}
BENCHMARK(BM_ExportEdf)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
