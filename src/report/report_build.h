#pragma once
// Writes a dataset's report, the derivative derivatives/talvo-report/:
// dataset_description.json, index.html and a page per subject, a QC table
// with its sidecar per recording, and recordings.tsv with its sidecar. A
// recording whose EDF+ file has the size and digest its QC sidecar names
// is not read again. Holds the dataset's lock while it works.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace talvo::report {

struct ReportOptions {
  std::string version;  // of the program, for GeneratedBy
  bool wait = true;     // for a run that holds the dataset
};

struct ReportOutcome {
  std::filesystem::path index;  // index.html
  std::size_t recordings = 0;
  std::size_t computed = 0;             // recordings read (the others were kept)
  std::vector<std::string> unreadable;  // recordings that could not be read, with the reason
  std::vector<std::string> problems;    // what stopped the report, or files it could not write
  std::vector<std::string> flagged;     // "sub-X ses-N task-T acq-A CH: flags"
  bool ok() const { return unreadable.empty() && problems.empty(); }
};

// Progress ("i/n recordings, about m:ss left") goes to `progress`.
ReportOutcome write_report(const std::filesystem::path& dataset, const ReportOptions& options,
                           std::ostream& progress);

// The report's folder within a dataset.
std::filesystem::path report_folder(const std::filesystem::path& dataset);

}  // namespace talvo::report
