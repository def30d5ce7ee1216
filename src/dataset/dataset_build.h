#pragma once
// Builds, or adds to, one BIDS-EEG dataset from a study's export archives.
// Each archive is taken whole or not at all: its files are converted in a
// work folder beside the dataset and moved in only when every one of them
// converted, so a failing archive leaves the dataset as it was. Sessions
// already in the dataset are never rewritten, and a file is only written
// when its content changes, so running again with the same archives
// changes no byte.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace talvo::dataset {

struct DatasetOptions {
  std::filesystem::path dir;
  std::string name;  // dataset_description's Name (kDefaultName when empty)
  std::optional<double> line_frequency;
  // Blinded: neutral arm labels, and the map from label to arm written here
  // (it must lie outside `dir`).
  std::optional<std::filesystem::path> blind_map;
  std::string version;  // of the program, for GeneratedBy
};

struct ArchiveOutcome {
  std::string archive;
  bool ok = false;
  std::string participant;  // "sub-..." when known
  std::size_t sessions_added = 0;
  std::size_t files_added = 0;  // data files (EDF+ and beh tables)
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

struct DatasetReport {
  std::vector<ArchiveOutcome> archives;
  std::vector<std::string> problems;  // refusals that concern the whole run
  bool ok() const;
};

// `key` is the archives' key text. Progress ("i/n files, about m:ss left")
// goes to `progress`.
DatasetReport build_dataset(const std::vector<std::filesystem::path>& archives, const std::string& key,
                            const DatasetOptions& options, std::ostream& progress);

}  // namespace talvo::dataset
