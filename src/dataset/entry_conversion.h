#pragma once
// One session file of an archive turned into the files of the dataset:
// deciphered, then a RAW recording written as EDF+ (with the participant's
// label as patient code and the client's sex, whichever arm it is) with its
// sidecars read back from that file, or a SUM summary made into its tables.
// Runs on worker threads; everything it writes lies in its work folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dataset/archive_contents.h"

namespace talvo::dataset {

struct ConversionContext {
  std::string key;    // the archive key
  std::string label;  // the participant's label (without "sub-")
  std::string sex;    // "M", "F" or "n/a"
  std::optional<double> line_frequency;
  std::filesystem::path work;  // a folder of its own for the work files
};

struct Converted {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::int64_t start = 0;     // start time the file holds (start_seconds)
  std::filesystem::path edf;  // the EDF+ file written (eeg only)
  // The texts to write, by the suffix of their name ("_eeg.json", "_beh.tsv", ...).
  std::vector<std::pair<std::string, std::string>> texts;
};

// `index` names the work files.
Converted convert_entry(const study::SealedArchive& archive, const ArchiveFile& file, std::size_t index,
                        const ConversionContext& context);

}  // namespace talvo::dataset
