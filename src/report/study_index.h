#pragma once
// What a dataset holds, as its scans tables list it: per subject its
// sessions, per session every file a scans.tsv row names, with the entities
// of its name (task, acq, run) and its start.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvo::report {

struct ScanFile {
  std::string filename;  // as the row gives it, relative to the session folder
  std::string acq_time;  // as the row gives it
  std::string task, acq, run;
  std::string suffix;  // "eeg", "beh", ... (the part before the extension)
  std::string extension;
  bool eeg() const { return suffix == "eeg" && extension == ".edf"; }
  bool beh() const { return suffix == "beh" && extension == ".tsv"; }
};

struct SessionFiles {
  std::string label;  // "1" of ses-1
  std::vector<ScanFile> files;
};

struct SubjectFiles {
  std::string label;                   // "AB12" of sub-AB12
  std::vector<SessionFiles> sessions;  // by session number, then label
};

struct StudyIndex {
  std::string name;                    // dataset_description's Name
  std::vector<SubjectFiles> subjects;  // by label
  std::vector<std::string> problems;   // scans tables that could not be read
};

// The dataset in `dir`; hidden entries and the derivatives are passed over.
StudyIndex index_study(const std::filesystem::path& dir);

// "sub-X/ses-N/" + the file's name: its path relative to the dataset.
std::string dataset_path(const SubjectFiles& subject, const SessionFiles& session, const ScanFile& file);

}  // namespace talvo::report
