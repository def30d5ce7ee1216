// A 200 MB RAW session (8 channels at 1024 per second, 3 h 23 min, a data
// block per second per channel, control entries every 5 seconds) converted to
// EDF+, beside a plain read of the same file: every channel through rawread,
// and the whole file in one read. Goal: the conversion within 2x of the
// reader's read. Each run writes a new file, as a conversion does: the last
// run's output is removed with the clock stopped (replacing a 200 MB file
// makes ext4 write out the new one and discard the old one's blocks at the
// rename, which is not the conversion's cost). TALVO_BENCH_DIR=/dev/shm (a
// memory file system) measures the conversion without the disk.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../support/bench_drives.h"
#include "analysis/edf_export.h"
#include "analysis/raw_session.h"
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

// The output of the run before, removed outside the timing.
void remove_output(benchmark::State& state, const fs::path& out) {
  state.PauseTiming();
  std::error_code ec;
  fs::remove(out, ec);
  state.ResumeTiming();
}

void throughput(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session().bytes));
  state.counters["MB"] = static_cast<double>(session().bytes) / 1e6;
}

// The session read as the export reads it, without writing anything.
void BM_ReadSession(benchmark::State& state) {
  auto& s = session();
  for (auto _ : state) {
    auto read = analysis::read_raw_session(s.raw);
    if (!read.session) state.SkipWithError(read.error.c_str());
    benchmark::DoNotOptimize(read);
  }
  throughput(state);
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
BENCHMARK(BM_ReadSession)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The same number of bytes written to a new file: the floor of any converter
// whose output is as large as its input.
void BM_WriteWholeFile(benchmark::State& state) {
  auto& s = session();
  const platform::Bytes buf(s.bytes, 0x5A);
  for (auto _ : state) {
    remove_output(state, s.edf);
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
    remove_output(state, s.edf);
    const auto r = analysis::export_edf(s.raw, s.edf);
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  throughput(state);
  state.counters["EDF MB"] = static_cast<double>(fs::file_size(s.edf)) / 1e6;
}
BENCHMARK(BM_ExportEdf)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The writing half of the export: a session read once, written each run.
void BM_WriteEdf(benchmark::State& state) {
  auto& s = session();
  const auto read = analysis::read_raw_session(s.raw);
  for (auto _ : state) {
    remove_output(state, s.edf);
    const auto r = analysis::write_edf(*read.session, s.edf, {});
    if (!r.ok) state.SkipWithError(r.error.c_str());
  }
  throughput(state);
}
BENCHMARK(BM_WriteEdf)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
