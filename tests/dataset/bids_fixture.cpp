// Writes the datasets that readers we did not write check (the npm
// bids-validator, MNE-Python): below the folder given, study/ (the sample
// study), blind/ (the same, blinded; its map in blind-map.tsv beside it),
// subjects/ (the same with drawn subject labels; its map in subjects-map.tsv
// beside it) and odd/ (clients whose files are out of the ordinary).
#include <filesystem>
#include <iostream>

#include "dataset/dataset_build.h"
#include "odd_study.h"
#include "study_archives.h"

namespace fs = std::filesystem;
using namespace talvo;

namespace {

bool build(const std::vector<fs::path>& archives, const std::string& key, const fs::path& dir,
           std::optional<fs::path> map = std::nullopt, std::optional<fs::path> subjects = std::nullopt) {
  dataset::DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  o.line_frequency = 50;
  o.blind_map = std::move(map);
  o.subject_map = std::move(subjects);
  std::ostream quiet(nullptr);
  const auto report = dataset::build_dataset(archives, key, o, quiet);
  for (const auto& p : report.problems) std::cerr << p << "\n";
  for (const auto& a : report.archives)
    for (const auto& p : a.problems) std::cerr << a.archive << ": " << p << "\n";
  return report.ok() && report.archives.size() == archives.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bids_fixture FOLDER\n";
    return 64;
  }
  const fs::path out = fs::absolute(argv[1]);
  fs::remove_all(out);
  fs::create_directories(out);
  bool ok = true;
  {
    testing::TempDrives drives;
    const auto archives = testing::sample_study_archives();
    ok = ok && archives.size() == 3 && build(archives, testing::sample_study_key(), out / "study") &&
         build(archives, testing::sample_study_key(), out / "blind", out / "blind-map.tsv") &&
         build(archives, testing::sample_study_key(), out / "subjects", std::nullopt,
               out / "subjects-map.tsv");
  }
  {
    testing::ExportTree tree;
    const auto archives = testing::odd_study_archives(tree);
    ok = ok && build(archives, testing::key_of("Foo"), out / "odd");
  }
  std::cout << (ok ? "datasets written below " : "datasets NOT all written below ") << out.string() << "\n";
  return ok ? 0 : 1;
}
