#pragma once
// Converts session files for analysis: beside each RAW file its EDF+ file
// (<name>.edf), beside each SUM file its tables (<name>_series.tsv,
// <name>_events.tsv, <name>.json). Originals stay; no file is replaced.
#include <cstddef>
#include <filesystem>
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

// Whether a file is a session file by its name: a RAW or SUM extension in any
// letter case.
bool is_session_file(const std::filesystem::path& file);

// The RAW and SUM files below `dir`, sorted. A folder or name that cannot be
// read is passed over; nothing throws.
std::vector<std::filesystem::path> session_files(const std::filesystem::path& dir);

// Converts the session files among `files` (others are passed over), named
// relative to `dir` in messages. Reports "i/n name" through `progress` before
// each file and every problem and warning through it as it happens; the
// report gathers them too.
ConvertReport convert_files(const std::vector<std::filesystem::path>& files, const std::filesystem::path& dir,
                            Progress& progress);

// convert_files of session_files(dir).
ConvertReport convert_tree(const std::filesystem::path& dir, Progress& progress);

}  // namespace talvo::analysis
