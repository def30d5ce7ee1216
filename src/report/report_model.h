#pragma once
// The report of a dataset as its pages show it: per subject and session the
// files the scans tables list, each EEG recording's figures (its QC
// sidecar) and each SUM summary's training.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "report/study_index.h"
#include "report/training.h"

namespace talvo::report {

struct RecordingReport {
  ScanFile file;
  std::string path;                  // relative to the dataset
  std::optional<nlohmann::json> qc;  // the QC sidecar; nothing when the file could not be read
  std::string error;
  std::string section;              // its part of the subject's page
  std::vector<std::string> charts;  // the data of its charts there, as the page holds it
};

struct BehReport {
  ScanFile file;
  std::optional<Training> training;
};

struct SessionReport {
  std::string label;
  std::vector<ScanFile> files;
  std::vector<RecordingReport> eeg;  // in file name order
  std::vector<BehReport> beh;
};

struct SubjectReport {
  std::string label;
  std::vector<SessionReport> sessions;
};

struct StudyReport {
  std::string name;
  std::string version;  // of the program
  std::vector<SubjectReport> subjects;
  std::vector<std::string> arms;  // the acq labels of the study's EEG files, in name order
};

// What the grid and the session headings say of a session.
struct SessionFacts {
  std::string date;              // YYYY-MM-DD, else "n/a"
  std::optional<double> length;  // seconds: the longest EEG recording
  std::vector<std::string> eeg_arms, sum_arms;
  std::vector<std::string> problems;
};
SessionFacts facts_of(const StudyReport& study, const SubjectReport& subject, const SessionReport& session);

// "m:ss" or "h:mm:ss".
std::string clock_text(double seconds);

}  // namespace talvo::report
