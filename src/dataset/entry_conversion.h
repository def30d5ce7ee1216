#pragma once
// One session file of an archive turned into the files of the dataset:
// deciphered, then a RAW recording written as EDF+ (with the participant's
// label as patient code and the client's sex, whichever arm it is) with its
// sidecars read back from that file, or a SUM summary made into its tables.
// Runs on worker threads; everything it writes lies in its work folder.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dataset/archive_contents.h"

namespace talvo::dataset {

// The start each file's header holds, published by its conversion as soon
// as it is read, for the conversions that wait for it (a sham file that
// takes its live file's start).
class StartBoard {
 public:
  explicit StartBoard(std::size_t files) : starts_(files) {}
  void publish(std::size_t index, std::optional<std::int64_t> start);
  // Waits until file `index` published; nothing when it could not be read.
  std::optional<std::int64_t> wait(std::size_t index);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::optional<std::int64_t>>> starts_;
};

struct ConversionContext {
  std::string key;    // the archive key
  std::string label;  // the participant's label (without "sub-")
  std::string sex;    // "M", "F" or "n/a"
  std::optional<double> line_frequency;
  std::filesystem::path work;  // a folder of its own for the work files
  // Blinded: a sham recording's EDF+ header takes its live file's start, so
  // that both arms of a session carry the same.
  bool session_start = false;
  StartBoard* starts = nullptr;
};

struct Converted {
  bool ok = false;
  std::string error;
  std::vector<std::string> warnings;
  std::int64_t start = 0;     // start time the file holds (start_seconds), its own
  std::filesystem::path edf;  // the EDF+ file written (eeg only)
  // The texts to write, by the suffix of their name ("_eeg.json", "_beh.tsv", ...).
  std::vector<std::pair<std::string, std::string>> texts;
};

// `index` names the work files.
Converted convert_entry(const study::SealedArchive& archive, const ArchiveFile& file, std::size_t index,
                        const ConversionContext& context);

}  // namespace talvo::dataset
