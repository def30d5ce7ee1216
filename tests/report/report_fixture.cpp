// Writes a study dataset made by hand and its report, for the readers we did
// not write (MNE-Python checks the figures, Chromium draws the pages) and for
// the screenshots: one subject with twelve sessions, one whose recordings
// have every flaw the report flags, hostile texts, a recording with breaks.
//   report_fixture DIR
// With SUBJECTS SESSIONS, a synthetic study of that many subjects of that
// many sessions each, every session two short recordings (both arms), for
// the size of the index page and the time a browser takes to draw it.
//   report_fixture DIR SUBJECTS SESSIONS
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "hand_dataset.h"
#include "report/report_build.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;

namespace {

constexpr int kRate = 256;

tt::EdfChannelSpec channel(std::string label, std::function<int(std::int64_t)> value, int rate = kRate) {
  tt::EdfChannelSpec c;
  c.label = std::move(label);
  c.samples = rate;
  c.value = std::move(value);
  return c;
}

// A rhythm with a little of everything below 40 Hz, and a slow drift.
std::function<int(std::int64_t)> eeg(double hz, double amplitude, int seed, int rate = kRate) {
  return [=](std::int64_t i) {
    const double t = static_cast<double>(i) / rate;
    double v = amplitude * std::sin(2 * M_PI * hz * t + seed);
    v += 0.4 * amplitude * std::sin(2 * M_PI * 4.3 * t + 2 * seed);
    v += 0.25 * amplitude * std::sin(2 * M_PI * 21.7 * t + 3 * seed);
    v += 0.3 * amplitude * std::sin(2 * M_PI * 0.11 * t);
    // A deterministic scatter in place of noise.
    v += 0.2 * amplitude * std::sin(static_cast<double>(i * i % 7919) + seed);
    return static_cast<int>(std::lround(v));
  };
}

tt::EdfSpec session_recording(int seconds, int seed) {
  tt::EdfSpec s;
  s.records = seconds;
  s.channels = {channel("C3-A1", eeg(10, 150, seed)), channel("C4-A2", eeg(11, 120, seed + 1)),
                channel("Cz-A1", eeg(12.5, 90, seed + 2), 128)};
  for (int a = 10; a < seconds; a += 30)
    s.annotations.emplace_back(a, a % 60 == 10 ? "Pause" : "Thresh Set Ch1: 12.5");
  return s;
}

int synthetic(const fs::path& dir, int subjects, int sessions) {
  fs::remove_all(dir);
  tt::HandDataset d(dir, "Synthetic study");
  tt::EdfSpec short_one;
  short_one.records = 4;
  short_one.channels = {channel("C3-A1", eeg(10, 150, 1)), channel("C4-A2", eeg(11, 120, 2))};
  for (int sub = 1; sub <= subjects; ++sub) {
    char label[16];
    std::snprintf(label, sizeof label, "%03d", sub);
    for (int ses = 1; ses <= sessions; ++ses) {
      char when[32];
      std::snprintf(when, sizeof when, "2025-%02d-%02dT10:00:00", 1 + (ses - 1) / 28 % 12,
                    1 + (ses - 1) % 28);
      for (const char* arm : {"armA", "armB"})
        d.add_eeg(label, std::to_string(ses), "SMR", arm, short_one, when);
    }
  }
  std::ostringstream quiet;
  const auto out = talvo::report::write_report(dir, talvo::report::ReportOptions{"fixture", true}, quiet);
  std::cout << out.index.string() << "\n";
  return out.ok() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) return synthetic(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
  if (argc != 2) {
    std::cerr << "usage: report_fixture DIR [SUBJECTS SESSIONS]\n";
    return 64;
  }
  const fs::path dir = argv[1];
  fs::remove_all(dir);
  tt::HandDataset d(dir,
                    "Training study <b>&amp;</b> \xe2\x80\x9c"
                    "clinics\xe2\x80\x9d");
  // Twelve weekly sessions, both arms, with SUM tables whose reward rises.
  for (int s = 1; s <= 12; ++s) {
    const std::string ses = std::to_string(s);
    char when[32];
    std::snprintf(when, sizeof when, "2025-%02d-%02dT10:00:00", 1 + (s + 3) / 4, 1 + 7 * ((s - 1) % 4));
    const int seconds = s == 7 ? 40 : 180;  // session 7 cut short
    d.add_eeg("S01", ses, "SMR", "live", session_recording(seconds, s), when);
    if (s != 9)
      d.add_eeg("S01", ses, "SMR", "sham", session_recording(seconds, 100 + s), when);  // 9: no counterpart
    d.add_beh("S01", ses, "SMR", "live",
              tt::sum_events(40 + 3 * s, 10 * s, {{0, 1.0}, {60, 1.1}, {120, 1.2 + 0.01 * s}}), when);
    d.add_beh("S01", ses, "SMR", "sham",
              tt::sum_events(45 + s % 3, 10 + s, {{0, 1.0}, {60, 1.05}, {120, 1.1}}), when);
  }
  // Every flaw, hostile texts, breaks.
  tt::EdfSpec bad;
  bad.records = 60;
  bad.channels = {
      channel("Fp1<script>", [](std::int64_t) { return 3; }),  // flat
      channel("O1 & \"O2\"",
              [](std::int64_t i) {
                return i % 50 == 0 ? 32767 : static_cast<int>(std::lround(200 * std::sin(i * 0.2)));
              }),
      channel("T3 mains",
              [](std::int64_t i) {
                const double t = static_cast<double>(i) / kRate;
                return static_cast<int>(
                    std::lround(100 * std::sin(2 * M_PI * 10 * t) + 400 * std::sin(2 * M_PI * 50 * t)));
              }),
      channel("T4 mains 60",
              [](std::int64_t i) {
                const double t = static_cast<double>(i) / kRate;
                return static_cast<int>(
                    std::lround(100 * std::sin(2 * M_PI * 9 * t) + 400 * std::sin(2 * M_PI * 60 * t)));
              }),
  };
  bad.annotations = {{5, "</script><script>alert('x')</script>"}, {12, "Set: caf\xc3\xa9 <b>bold</b>"}};
  d.add_eeg("S02", "1", "EXP", "live", bad, "2025-03-01T09:00:00");
  auto gaps = session_recording(20, 7);
  gaps.record_onsets.clear();
  for (int r = 0; r < 20; ++r) gaps.record_onsets.push_back(r < 10 ? r : r + 15);
  d.add_eeg("S02", "2", "EXP", "live", gaps, "2025-03-08T09:00:00");
  std::ostream& progress = std::cerr;
  const auto out = talvo::report::write_report(dir, talvo::report::ReportOptions{"fixture", true}, progress);
  for (const auto& p : out.problems) std::cerr << p << "\n";
  for (const auto& u : out.unreadable) std::cerr << u << "\n";
  std::cout << out.index.string() << "\n";
  return out.ok() ? 0 : 1;
}
