#pragma once
// Builds, or adds to, one BIDS-EEG dataset from a study's export archives.
// One run at a time holds the dataset (dataset_lock.h), and first finishes
// or removes what a killed run left. Each archive is taken whole or not at
// all: its files are converted in a work folder inside the dataset and
// each new session (or new subject) moves in by one rename, only when every
// file converted, so a failing or killed archive leaves the dataset as it
// was. Sessions already in the dataset are never rewritten, and a file is
// only written when its content changes, so running again with the same
// archives changes no byte.
#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Subject labels from this map (it must lie outside `dir`; made and kept
  // its owner's alone) in place of the code names: sub-001, ... drawn at
  // random for clients it does not hold yet (subject_labels.h).
  std::optional<std::filesystem::path> subject_map;
  std::string version;  // of the program, for GeneratedBy
  std::string study;    // the study's name, as the key comes from it (for messages)
  // When another run holds the dataset: wait for it (saying so once on the
  // progress stream), or stop.
  bool wait = true;
  // The source of the blinded arms and of the drawn subject labels; the
  // system's random source when empty.
  std::function<bool(std::uint8_t*, std::size_t)> random;
};

struct ArchiveOutcome {
  std::string archive;
  bool ok = false;
  std::string participant;  // "sub-..." when known
  std::size_t sessions_added = 0;
  std::size_t files_added = 0;  // data files (EDF+ and beh tables)
  std::vector<std::string> problems;
  // Files of a session the dataset holds already, which it does not hold
  // (sessions are never changed once written): named, with the reason. The
  // archive's other files are added; the run still fails.
  std::vector<std::string> left_out;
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
