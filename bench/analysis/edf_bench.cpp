// RAW sessions of 8 interleaved channels at 1024 per second (a data block per
// second per channel, a control entry every 5 seconds) converted to EDF+ by
// talvo-raw, side by side with a plain copy of the same bytes by
// `dd bs=1M conv=fsync` (as durable as the conversion's move into place), each
// a child process. Goals: the conversion within 1.5x of the plain copy, and
// its peak memory (the child's maximum resident set) at most 64 MB, for the
// 200 MB session, the 2 GB one and one of a million control entries alike
// (the peak is the largest child's so far: run that one alone, with
// --benchmark_filter=/1000000). Counters: "ratio" (conversion time
// over copy time), "peak MB", and the two times. TALVO_BENCH_DIR names the
// folder of the files (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "../support/bench_drives.h"
#include "formats/raw/layouts.h"
#include "platform/file_writer.h"
#include "platform/library.h"

using namespace talvo;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kChannels = 8;
constexpr unsigned kRate = 1024;
constexpr std::size_t kBlock = 1 << 20;

fs::path bench_dir() {
  const char* env = std::getenv("TALVO_BENCH_DIR");
  return env && *env ? fs::path(env) : fs::temp_directory_path();
}

// Writes a version 110 session of `seconds` seconds block by block, never
// holding more than 1 MB of it: header, slots, one control block, then per
// second one data block per channel.
void write_session(const fs::path& path, unsigned seconds, std::uint32_t entries) {
  using namespace talvo::raw;
  const std::uint32_t control_at = 658;
  const std::uint32_t data_at = control_at + kCbhdrSize + kCbentrySize * entries;
  const std::uint32_t block = kDbfmtSize + 2 * kRate;
  Headr h;
  h.filetype = "RAWD";
  h.formatcode = 110;
  h.datecode = 735399;
  h.timecode = 43200;
  h.clientcode = "bench";
  h.clientname = "bench";
  h.clockrate = kRate;
  h.numberofchannels = kChannels;
  h.formatstring = "CCCCCCCC";
  h.cboffset = control_at;
  h.maxblocksize = block;
  auto w = platform::FileWriter::create_host(path, platform::CreateMode::truncate);
  platform::Bytes buf = encode_headr(h);
  auto put = [&](const platform::Bytes& b) {
    buf.insert(buf.end(), b.begin(), b.end());
    if (buf.size() >= kBlock) {
      w->write(buf);
      buf.clear();
    }
  };
  Hxtra x;
  x.bsex = 'M';
  x.birthdate = 733184;
  put(encode_hxtra110(x));
  for (unsigned k = 0; k < 16; ++k) {
    Chanfmt c;
    if (k < kChannels) {
      c.typecode = 1;
      c.subset = 1;
      c.ID = 4242;
      c.scalefactor = 0.06904;
      c.dboffset = data_at + k * block;
    }
    put(encode_chanfmt(c));
  }
  put(platform::Bytes(4, 0));  // no amplitude sections
  put(encode_cbhdr({static_cast<std::uint32_t>(kCbhdrSize + kCbentrySize * entries), 0}));
  for (std::uint32_t e = 0; e < entries; ++e) {
    Cbentry c;
    c.length = kCbentrySize;
    c.action = static_cast<std::uint16_t>(e % 2 ? 0x6000 : 0xF120);  // a threshold, a user mark
    c.time = static_cast<std::uint32_t>(std::uint64_t{e} * seconds * kRate / entries);
    c.data = {'1', '2', '.', '5'};
    put(encode_cbentry(c));
  }
  platform::Bytes payload(2 * kRate);
  for (unsigned t = 0; t < seconds; ++t)
    for (unsigned k = 0; k < kChannels; ++k) {
      const std::uint32_t at = data_at + (t * kChannels + k) * block;
      put(encode_dbfmt({block, 0, 0, 0, t + 1 < seconds ? at + kChannels * block : 0}));
      for (unsigned i = 0; i < kRate; ++i) {
        const auto v = static_cast<std::int16_t>(2000 * std::sin(0.01 * (i + 7 * k)) + t % 97);
        payload[2 * i] = static_cast<std::uint8_t>(v & 0xFF);
        payload[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
      }
      put(payload);
    }
  w->write(buf);
  w->close();
}

struct Session {
  bench::BenchDrives drives{"edf"};
  fs::path raw, edf, copy;
  std::uint64_t bytes = 0;
  Session(unsigned seconds, std::uint32_t entries) {
    const std::string tag = std::to_string(seconds);
    raw = bench_dir() / ("talvo-bench-edf-" + tag + ".raw");
    edf = bench_dir() / ("talvo-bench-edf-" + tag + ".edf");
    copy = bench_dir() / ("talvo-bench-edf-" + tag + ".copy");
    write_session(raw, seconds, entries);
    bytes = fs::file_size(raw);
  }
  ~Session() {
    std::error_code ec;
    for (const auto& p : {raw, edf, copy}) fs::remove(p, ec);
  }
};

// One session on disk at a time.
Session& session(unsigned seconds, std::uint32_t entries) {
  static std::unique_ptr<Session> s;
  static std::pair<unsigned, std::uint32_t> held;
  if (!s || held != std::pair(seconds, entries)) {
    s.reset();
    s = std::make_unique<Session>(seconds, entries);
    held = {seconds, entries};
  }
  return *s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The floor of any converter whose output is as large as its input: the
// stock tool, which starts writing to the disk only at its fsync.
bool plain_copy(const fs::path& from, const fs::path& to) {
  const std::string dd =
      "dd bs=1M conv=fsync status=none if=\"" + from.string() + "\" of=\"" + to.string() + "\"";
  return std::system(dd.c_str()) == 0;
}

void BM_EdfBesidePlainCopy(benchmark::State& state) {
  // A control entry every 5 seconds, unless the second argument says how many.
  const auto seconds = static_cast<unsigned>(state.range(0));
  auto& s = session(seconds, state.range(1) ? static_cast<std::uint32_t>(state.range(1)) : seconds / 5);
  const std::string convert = platform::executable_folder() + "talvo-raw edf \"" + s.raw.string() + "\" \"" +
                              s.edf.string() + "\" > /dev/null";
  double copy_s = 0, edf_s = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(s.copy, ec);
    fs::remove(s.edf, ec);
    auto t0 = std::chrono::steady_clock::now();
    if (!plain_copy(s.raw, s.copy)) state.SkipWithError("the plain copy failed");
    copy_s += seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    if (std::system(convert.c_str()) != 0) state.SkipWithError("talvo-raw edf failed");
    edf_s += seconds_since(t0);
    state.SetIterationTime(seconds_since(t0));
  }
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);  // the largest child so far: talvo-raw
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.bytes));
  state.counters["MB"] = static_cast<double>(s.bytes) / 1e6;
  state.counters["copy s"] = copy_s / static_cast<double>(state.iterations());
  state.counters["edf s"] = edf_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = edf_s / copy_s;
  state.counters["peak MB"] = static_cast<double>(children.ru_maxrss) / 1024.0;
}
// 12,200 seconds: 200 MB; 122,000 seconds: 2 GB.
// The 200 MB session five times, each run a copy and a conversion side by
// side: the medians are the figures to quote.
BENCHMARK(BM_EdfBesidePlainCopy)
    ->Args({12200, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseManualTime();
BENCHMARK(BM_EdfBesidePlainCopy)
    ->Args({122000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
// Half an hour and a million control entries (16 MB of them): every one an
// annotation, within the memory goal.
BENCHMARK(BM_EdfBesidePlainCopy)
    ->Args({1800, 1000000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();

}  // namespace
