// The study report (talvo-unseal report) beside the dataset it reads:
// - the 200 MB client of bench_dataset (75 recordings of about 4 MB): the
//   dataset is built, then its report written, then written again with
//   nothing new (every recording kept from its QC sidecar); each step runs in
//   a child process, whose time and peak resident memory are its own;
// - a study of 100 subjects with 40 short sessions each (4,000 recordings of
//   10 s on two channels, with their SUM tables), written here as files: the
//   size of its index page, and the time Chromium takes to draw that page
//   headless when it is installed.
// The figures are printed with their goals at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "../support/study_trees.h"
#include "../support/wall_times.h"
#include "core/text.h"
#include "dataset/dataset_build.h"
#include "hand_dataset.h"
#include "report/report_build.h"
#include "study/key_memory.h"

namespace fs = std::filesystem;
using namespace talvo;

namespace {

constexpr int kSubjects = 100, kSessions = 40, kSeconds = 10, kRate = 256;

// Two channels of a rhythm and a slower wave, different in each recording.
testing::EdfSpec short_recording(int seed) {
  testing::EdfSpec s;
  s.records = kSeconds;
  for (int c = 0; c < 2; ++c) {
    testing::EdfChannelSpec ch;
    ch.label = c == 0 ? "C3-A1" : "C4-A2";
    ch.samples = kRate;
    const double hz = 9.0 + (seed % 7) * 0.5 + c, amplitude = 100.0 + seed % 50;
    ch.value = [=](std::int64_t i) {
      const double t = static_cast<double>(i) / kRate;
      return static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * hz * t + seed) +
                                          0.4 * amplitude * std::sin(2 * M_PI * 4.3 * t) +
                                          0.2 * amplitude * std::sin(static_cast<double>(i * i % 7919))));
    };
    s.channels.push_back(std::move(ch));
  }
  return s;
}

void write_many_sessions(const fs::path& dir) {
  testing::HandDataset d(dir, "Many sessions");
  for (int sub = 1; sub <= kSubjects; ++sub) {
    char label[16];
    std::snprintf(label, sizeof label, "%03d", sub);
    for (int ses = 1; ses <= kSessions; ++ses) {
      char when[32];
      std::snprintf(when, sizeof when, "2025-%02d-%02dT10:00:00", 1 + (ses - 1) / 4, 1 + 7 * ((ses - 1) % 4));
      const std::string session = std::to_string(ses);
      d.add_eeg(label, session, "SMR", "live", short_recording(sub * kSessions + ses), when);
      d.add_beh(label, session, "SMR", "live",
                testing::sum_events(40 + ses % 20, 10 * ses, {{0, 1.0}, {5, 1.1 + 0.01 * ses}}), when);
    }
  }
}

struct Trees {
  fs::path root = fs::absolute("bench-report-scratch");
  bench::Study large;
  fs::path large_dataset = root / "large-dataset";
  fs::path many_dataset = root / "many-sessions";

  Trees() {
    fs::remove_all(root);
    fs::create_directories(root);
    large = bench::write_large_study(root / "large");
    write_many_sessions(many_dataset);
  }
  // TALVO_BENCH_KEEP keeps them, to look at or to profile a step alone.
  ~Trees() {
    if (!std::getenv("TALVO_BENCH_KEEP")) fs::remove_all(root);
  }
};

Trees& trees() {
  static Trees t;
  return t;
}

// A step's child process: its peak resident memory in MB, and the CPU
// seconds it used (whatever else the machine runs).
struct Child {
  bool ok = false;
  double peak_mb = 0;
  double cpu_s = 0;
};

Child in_child(const std::function<bool()>& work) {
  // The child starts with the pages the parent holds: give back what the
  // trees' building freed, so the peak is the step's.
  malloc_trim(0);
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, static_cast<double>(usage.ru_maxrss) / 1024.0, cpu};
}

struct Step {
  double peak_mb = 0, cpu_s = 0;
  // The child's figures, kept for the summary and shown as the step's counters.
  void keep(const Child& c, benchmark::State& state) {
    peak_mb = c.peak_mb;
    cpu_s = c.cpu_s;
    state.counters["peak_RSS_MB"] = peak_mb;
    state.counters["child_CPU_s"] = cpu_s;
  }
};
Step bids_step, report_step, again_step, many_step;

// The report of `dataset`; ok when every recording was read (`fresh`), or
// none was.
bool report(const fs::path& dataset, bool fresh) {
  std::ostringstream quiet;
  const auto out = report::write_report(dataset, report::ReportOptions{"bench", true}, quiet);
  for (const auto& p : out.problems) std::fprintf(stderr, "%s\n", p.c_str());
  for (const auto& u : out.unreadable) std::fprintf(stderr, "%s\n", u.c_str());
  const std::size_t expected = fresh ? out.recordings : 0;
  if (out.computed != expected)
    std::fprintf(stderr, "%zu of %zu recordings read, %zu expected\n", out.computed, out.recordings,
                 expected);
  return out.ok() && out.recordings > 0 && out.computed == expected;
}

void BM_LargeBids(benchmark::State& state) {
  const Trees& t = trees();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(t.large_dataset);
    state.ResumeTiming();
    const Child c = in_child([&] {
      dataset::DatasetOptions o;
      o.dir = t.large_dataset;
      o.version = "bench";
      std::ostringstream quiet;
      return dataset::build_dataset(t.large.archives, t.large.key, o, quiet).ok();
    });
    if (!c.ok) state.SkipWithError("bids failed");
    bids_step.keep(c, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}

void fresh_report(benchmark::State& state, const fs::path& dataset, Step& step) {
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(report::report_folder(dataset));
    state.ResumeTiming();
    const Child c = in_child([&] { return report(dataset, true); });
    if (!c.ok) state.SkipWithError("the report failed");
    step.keep(c, state);
  }
}

void BM_LargeReport(benchmark::State& state) {
  fresh_report(state, trees().large_dataset, report_step);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 75 * (4 << 20));
}

// Run after BM_LargeReport: every QC sidecar is there.
void BM_LargeReportAgain(benchmark::State& state) {
  for (auto _ : state) {
    const Child c = in_child([&] { return report(trees().large_dataset, false); });
    if (!c.ok) state.SkipWithError("the second report failed, or read recordings again");
    again_step.keep(c, state);
  }
}

void BM_ManySessionsReport(benchmark::State& state) {
  fresh_report(state, trees().many_dataset, many_step);
  state.counters["recordings"] = kSubjects * kSessions;
}

// Chromium opening a page from disk, headless, until its script has drawn
// it: the wall time of the browser's whole run, the time the page itself
// took from the start of its loading to the first frame after its charts
// (data-drawn-ms on <body>), and the charts drawn (data-charts) of those its
// data names. Nothing when chromium is not installed.
struct Drawn {
  double seconds = 0;
  std::string drawn_ms = "?";
  std::string charts = "none";
  std::size_t expected = 0;
};

std::optional<Drawn> chromium_draws(const fs::path& page, const fs::path& profile) {
  const fs::path chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) return std::nullopt;
  const std::string cmd =
      concat(chromium.string(),
             " --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=", profile.string(),
             " --virtual-time-budget=20000 --window-size=1280,1000", " --dump-dom file://", page.string(),
             " 2>/dev/null");
  Drawn d;
  const auto began = std::chrono::steady_clock::now();
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string dom;
  std::array<char, 65536> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;) dom.append(buf.data(), n);
  pclose(pipe);
  d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::smatch m;
  static const std::regex body(R"re(<body[^>]*data-charts="(\d+)")re");
  if (std::regex_search(dom, m, body)) d.charts = m[1].str();
  static const std::regex drawn(R"re(<body[^>]*data-drawn-ms="(\d+)")re");
  if (std::regex_search(dom, m, drawn)) d.drawn_ms = m[1].str();
  std::ifstream in(page, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string open = R"(<script type="application/json" id="report-data">)";
  if (const auto at = text.find(open); at != std::string::npos) {
    const auto from = at + open.size();
    const auto data =
        nlohmann::json::parse(text.substr(from, text.find("</script>", from) - from), nullptr, false);
    if (data.is_object() && data.contains("charts")) d.expected = data["charts"].size();
  }
  return d;
}

}  // namespace

BENCHMARK(BM_LargeBids)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LargeReport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LargeReportAgain)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ManySessionsReport)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // As the programs do.
  talvo::study::key_derivation_on_huge_pages();
  benchmark::Initialize(&argc, argv);
  trees();  // built before anything is timed
  talvo::bench::WallTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double bids = times.of("BM_LargeBids"), first = times.of("BM_LargeReport/"),
               again = times.of("BM_LargeReportAgain"), many = times.of("BM_ManySessionsReport");
  if (bids > 0 && first > 0) {
    std::printf(
        "200 MB client: report %.2f s, bids %.2f s: %.2fx (goal <= 0.5x), peak %.0f MB (goal <= 128 MB)\n",
        first, bids, first / bids, report_step.peak_mb);
    std::printf("200 MB client, CPU seconds of the children: report %.2f s, bids %.2f s: %.2fx\n",
                report_step.cpu_s, bids_step.cpu_s, report_step.cpu_s / bids_step.cpu_s);
  }
  if (again > 0)
    std::printf(
        "200 MB client, second report with nothing new: %.2f s (goal < 1 s), %.2f s of CPU, peak %.0f MB\n",
        again, again_step.cpu_s, again_step.peak_mb);
  if (many > 0) {
    const fs::path index = report::report_folder(trees().many_dataset) / "index.html";
    std::error_code ec;
    const auto size = fs::file_size(index, ec);
    std::printf("%d subjects x %d sessions: report %.2f s, peak %.0f MB; index.html %.2f MB (goal < 2 MB)\n",
                kSubjects, kSessions, many, many_step.peak_mb, static_cast<double>(ec ? 0 : size) / 1e6);
    // An empty page first: Chromium's own start, and its profile made.
    const fs::path empty = trees().root / "empty.html";
    std::ofstream(empty, std::ios::binary) << "<!DOCTYPE html><html><body></body></html>\n";
    const fs::path profile = trees().root / "chromium-profile";
    const auto start = chromium_draws(empty, profile);
    if (const auto drawn = start ? chromium_draws(index, profile) : std::nullopt)
      std::printf(
          "Chromium drew index.html headless %s ms after it began to load (goal under 2 s), %s of %zu "
          "charts; the browser's whole run %.2f s, with an empty page %.2f s\n",
          drawn->drawn_ms.c_str(), drawn->charts.c_str(), drawn->expected, drawn->seconds, start->seconds);
    else
      std::printf("Chromium is not installed: index.html not drawn\n");
  }
  benchmark::Shutdown();
  return 0;
}
