// Writes the builder-made recordings of edf_cases() as RAW files, their EDF+
// exports, and what a reader must find in each (expect.json), for the check
// by MNE-Python (mne_check.py); and the tables of a SUM session with the
// loader's values to compare them with.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "analysis/edf_export.h"
#include "analysis/sum_tables.h"
#include "edf_cases.h"
#include "formats/raw/channels.h"
#include "formats/sum/loader.h"
#include "samples/sum_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: edf_mne_fixture DIR\n";
    return 64;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  fs::remove_all(dir);
  fs::create_directories(dir);
  nlohmann::json all = nlohmann::json::array();
  auto cases = talvo::testing::edf_cases();
  for (auto& c : talvo::testing::edf_limit_cases()) cases.push_back(std::move(c));
  for (const auto& c : cases) {
    // The samples as the undamaged file holds them; the export reads the
    // file as the case makes it.
    const fs::path whole = dir / (c.name + ".whole.raw");
    const fs::path raw = dir / (c.name + ".raw");
    const fs::path edf = dir / (c.name + ".edf");
    if (!talvo::samples::build_raw(c.spec).write(whole) || !c.image().write(raw)) return 1;
    const auto r = talvo::analysis::export_edf(raw, edf);
    if (!r.ok) {
      std::cerr << c.name << ": " << r.error << '\n';
      return 1;
    }
    nlohmann::json j;
    j["file"] = edf.filename().string();
    j["names"] = c.labels;
    j["start"] = c.start;
    auto fd = talvo::raw::RawFile::open_host(whole);
    for (std::size_t k = 0; k < c.spec.channels.size(); ++k) {
      const auto& ch = c.spec.channels[k];
      auto values = talvo::raw::rawreadvalues(*fd, static_cast<unsigned>(k));
      if (!values.ok()) return 1;
      if (!c.kept.empty()) values.values.resize(c.kept[k]);
      nlohmann::json v = nlohmann::json::array();
      for (double x : values.values) v.push_back(x * 1e-6);  // MNE gives volts
      j["rates"].push_back(static_cast<double>(c.spec.clockrate) / ch.subset);
      j["steps"].push_back(c.tolerance * std::abs(ch.scalefactor) * 1e-6);
      j["values"].push_back(std::move(v));
    }
    j["onsets"] = nlohmann::json::array();
    j["descriptions"] = nlohmann::json::array();
    for (const auto& [onset, text] : c.annotations) {
      j["onsets"].push_back(onset);
      j["descriptions"].push_back(text);
    }
    all.push_back(std::move(j));
  }
  // A SUM session of three minutes: its tables, and the DATA series as the
  // loader reads it.
  const fs::path sum = dir / "S1.SUM";
  std::ofstream(sum, std::ios::binary) << [] {
    const auto b = talvo::samples::realistic_session(3);
    return std::string(b.begin(), b.end());
  }();
  if (!talvo::analysis::export_tables(sum, dir).ok) return 1;
  const auto loaded = talvo::sum::get_sum_file(sum.string());
  if (!loaded) return 1;
  nlohmann::json data = nlohmann::json::array();
  const auto& seg = loaded->seg.front();
  for (std::size_t i = 0; i < seg.records(); ++i) {
    const auto rec = seg.record(i);
    data.push_back(std::vector<int>(rec.begin(), rec.end()));
  }
  // A session whose marks start with a double quote: every reader must give
  // them back as written, and no row may swallow the next.
  talvo::samples::SumBuilder quoted;
  quoted.data(0, 10).block(9, 4, talvo::samples::mark_payload(14, "\"quoted\" start"));
  quoted.block(9, 6, talvo::samples::mark_payload(8, "after it"));
  if (!quoted.write(dir / "Q1.SUM") || !talvo::analysis::export_tables(dir / "Q1.SUM", dir).ok) return 1;
  nlohmann::json tables = {{"quoted_events", "Q1_events.tsv"},
                           {"marks", {"\"quoted\" start", "after it"}},
                           {"series", "S1_series.tsv"},
                           {"events", "S1_events.tsv"},
                           {"sidecar", "S1.json"},
                           {"first_second", seg.start},
                           {"data", data},
                           {"format", loaded->formatstring},
                           {"periods", loaded->number_periods}};
  std::ofstream(dir / "expect.json") << nlohmann::json{{"edf", all}, {"tables", tables}}.dump(1);
  return 0;
}
