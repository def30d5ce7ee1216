// The recording date of 1,000 realistic RAW files (4 channels at 256 per
// second, 30 minutes, a data block per second per channel, control entries
// every 5 seconds) and the sample reading of one of them, each beside a plain
// read of the same bytes (one read each) and a read of the whole files.
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_drives.h"
#include "formats/raw/channels.h"
#include "formats/raw/header.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "samples/raw_builder.h"

using namespace talvo;

namespace {

constexpr int kFiles = 1000;

struct Folder {
  bench::BenchDrives drives{"raw"};
  std::vector<std::string> paths;
  samples::RawImage image;  // the layout every file shares
  Folder() {
    image = samples::build_raw(samples::realistic_raw(4, 256, 1800, 5));
    for (int i = 0; i < kFiles; ++i) {
      image.set_u32(10, static_cast<std::uint32_t>(i * 7 % 86400));  // timecode
      char name[48];
      std::snprintf(name, sizeof name, "c:/bench/smr/r%04d.raw", i);
      image.write(platform::host_path(name));
      paths.push_back(name);
    }
  }
};

Folder& folder() {
  static auto f = std::make_unique<Folder>();
  return *f;
}

void BM_rawdate(benchmark::State& state) {
  const auto& paths = folder().paths;
  for (auto _ : state) {
    std::size_t n = 0;
    for (const auto& p : paths) n += raw::rawdate(p).has_value();
    benchmark::DoNotOptimize(n);
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_rawdate)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same bytes without decoding: header, slots and every block header.
void BM_PlainDateBytes(benchmark::State& state) {
  const auto& f = folder();
  for (auto _ : state) {
    std::size_t bytes = 0;
    std::uint8_t buf[320];
    for (const auto& p : f.paths) {
      auto r = platform::FileReader::open_suite(p);
      if (!r) continue;
      r->read_at(0, std::span<std::uint8_t>(buf, 270));
      r->read_at(334, std::span<std::uint8_t>(buf, 80));
      for (const auto& chain : f.image.blocks)
        for (auto at : chain)
          bytes += r->read_at(at, std::span<std::uint8_t>(buf, 14)) == platform::ReadStatus::ok;
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(f.paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainDateBytes)->Unit(benchmark::kMillisecond)->MinTime(2);

// Every file of the folder read whole in one read: the floor of any reader
// that touches all of a file.
void BM_PlainWholeFiles(benchmark::State& state) {
  const auto& f = folder();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& p : f.paths) bytes += platform::read_file(p).value_or(platform::Bytes{}).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(f.paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_PlainWholeFiles)->Unit(benchmark::kMillisecond)->MinTime(2);

// A crafted file of some 740 KB whose 5,000 slots all point at one chain of
// 40,000 blocks: the length scan reads the chain once, not once per slot.
void BM_rawdate_shared_chain(benchmark::State& state) {
  folder();  // the benchmarks' drive
  samples::shared_chain_raw(5000, 40000).write(platform::host_path("c:/bench/crafted/shared.raw"));
  for (auto _ : state) {
    auto d = raw::rawdate("c:/bench/crafted/shared.raw");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_rawdate_shared_chain)->Unit(benchmark::kMillisecond);

std::int64_t sample_bytes() {
  std::int64_t n = 0;
  for (const auto& chain : folder().image.blocks) n += static_cast<std::int64_t>(chain.size()) * 512;
  return n;
}

void BM_rawreadvalues(benchmark::State& state) {
  auto fd = raw::RawFile::open(folder().paths.front());
  for (auto _ : state) {
    for (unsigned k = 0; k < 4; ++k) {
      auto v = raw::rawreadvalues(*fd, k);
      benchmark::DoNotOptimize(v.values.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * sample_bytes());
}
BENCHMARK(BM_rawreadvalues)->Unit(benchmark::kMillisecond);

// The same sample bytes read block by block into one buffer.
void BM_PlainSampleBytes(benchmark::State& state) {
  const auto& f = folder();
  auto r = platform::FileReader::open_suite(f.paths.front());
  std::vector<std::uint8_t> buf(512);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const auto& chain : f.image.blocks)
      for (auto at : chain) {
        r->read_at(at + 14, std::span<std::uint8_t>(buf));
        sum += buf[0];
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * sample_bytes());
}
BENCHMARK(BM_PlainSampleBytes)->Unit(benchmark::kMillisecond);

// The whole file in one read: the floor of any reader of the samples.
void BM_PlainWholeFile(benchmark::State& state) {
  const auto& f = folder();
  for (auto _ : state) {
    auto bytes = platform::read_file(f.paths.front());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * sample_bytes());
}
BENCHMARK(BM_PlainWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace
