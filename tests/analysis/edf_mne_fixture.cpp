// Writes the builder-made recordings of edf_cases() as RAW files, their EDF+
// exports, and what a reader must find in each (expect.json), for the check
// by MNE-Python (mne_check.py).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "analysis/edf_export.h"
#include "edf_cases.h"
#include "formats/raw/channels.h"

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
  for (const auto& c : talvo::testing::edf_cases()) {
    const fs::path raw = dir / (c.name + ".raw");
    const fs::path edf = dir / (c.name + ".edf");
    if (!talvo::samples::build_raw(c.spec).write(raw)) return 1;
    const auto r = talvo::analysis::export_edf(raw, edf);
    if (!r.ok) {
      std::cerr << c.name << ": " << r.error << '\n';
      return 1;
    }
    nlohmann::json j;
    j["file"] = edf.filename().string();
    j["names"] = c.labels;
    auto fd = talvo::raw::RawFile::open_host(raw);
    for (std::size_t k = 0; k < c.spec.channels.size(); ++k) {
      const auto& ch = c.spec.channels[k];
      const auto values = talvo::raw::rawreadvalues(*fd, static_cast<unsigned>(k));
      if (!values.ok()) return 1;
      nlohmann::json v = nlohmann::json::array();
      for (double x : values.values) v.push_back(x * 1e-6);  // MNE gives volts
      j["rates"].push_back(static_cast<double>(c.spec.clockrate) / ch.subset);
      j["steps"].push_back(std::abs(ch.scalefactor) * 1e-6);
      j["values"].push_back(std::move(v));
    }
    for (const auto& [onset, text] : c.annotations) {
      j["onsets"].push_back(onset);
      j["descriptions"].push_back(text);
    }
    all.push_back(std::move(j));
  }
  std::ofstream(dir / "expect.json") << all.dump(1);
  return 0;
}
