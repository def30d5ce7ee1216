#pragma once
// Converts the session files of a folder tree for analysis: beside each RAW
// file its EDF+ file (<name>.edf), beside each SUM file its tables
// (<name>_series.tsv, <name>_events.tsv, <name>.json). Originals stay; no
// file is replaced.
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "core/progress.h"

namespace talvo::analysis {

struct ConvertReport {
  std::size_t edf = 0;                // EDF+ files written
  std::size_t tables = 0;             // SUM files tabled
  std::vector<std::string> problems;  // a file that could not be converted, and why
  std::vector<std::string> warnings;  // what a written file leaves out
};

// The RAW and SUM files below `dir` (extensions in any letter case), sorted.
std::vector<std::filesystem::path> session_files(const std::filesystem::path& dir);

// Converts them, reporting "i/n name" through `progress` before each file.
ConvertReport convert_tree(const std::filesystem::path& dir, Progress& progress);

// A Progress that writes each message and status as a line to a stream.
class StreamProgress final : public Progress {
 public:
  explicit StreamProgress(std::ostream& out) : out_(out) {}
  void open(std::string_view message) override { out_ << message << '\n'; }
  void newmessage(std::string_view message) override { out_ << message << '\n'; }
  void newstatus(std::string_view status) override { out_ << status << '\n'; }
  void close() override { out_.flush(); }

 private:
  std::ostream& out_;
};

}  // namespace talvo::analysis
