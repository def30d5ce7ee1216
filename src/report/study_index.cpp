/*
 * Builds the list of subjects, sessions and files that the report works from. The folders give the
 * subjects and sessions, but the files come from each session's scans table, and whether they
 * exist is not checked here. Each accepted row is split into its name's entities by entities_of.
 * Whatever cannot be used is noted in the problems and passed over, so one bad table does not stop
 * the rest. Everything is sorted at the end of its level, which makes the result independent of
 * the order the file system lists folders in.
 */
#include "report/study_index.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "dataset/dataset_files.h"

namespace talvo::report {

namespace fs = std::filesystem;

namespace {

// The entities of a file name ("sub-A_ses-1_task-SMR_acq-live_eeg.edf").
ScanFile entities_of(std::string filename, std::string acq_time) {
  ScanFile f;
  f.filename = std::move(filename);
  f.acq_time = std::move(acq_time);
  // A view into f.filename, which must stay unchanged while the name is taken apart.
  std::string_view name = f.filename;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Cut at the first dot, so "x.tsv.gz" has the extension ".tsv.gz".
  if (auto dot = name.find('.'); dot != std::string_view::npos) {
    f.extension = std::string(name.substr(dot));
    name = name.substr(0, dot);
  }
  while (!name.empty()) {
    const std::size_t cut = name.find('_');
    const std::string_view part = name.substr(0, cut);
    const std::size_t dash = part.find('-');
    // The part without a dash is the suffix, "eeg" in the example above. The others split at their
    // first dash, so "acq-live" gives acq the value "live".
    if (dash == std::string_view::npos) {
      f.suffix = std::string(part);
    } else {
      const std::string_view key = part.substr(0, dash), value = part.substr(dash + 1);
      if (key == "task") f.task = value;
      if (key == "acq") f.acq = value;
      if (key == "run") f.run = value;
    }
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return f;
}

// A row's file name as the dataset writes them: a folder of the session
// and a name, both of letters, digits, '_', '-' and '.', never ".." (the
// name becomes a path under the report's folder).
bool plain_name(std::string_view name) {
  // Takes "eeg/a.edf" but not "a.edf", "/a.edf", "eeg/" or "eeg/x/a.edf". An empty name has no
  // slash and is turned down before back() is reached, which needs at least one character.
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos || slash == 0 || name.find('/', slash + 1) != std::string_view::npos ||
      name.find("..") != std::string_view::npos || name.back() == '/')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/';
  });
}

// The whole label must be a number that fits: "10a", an empty label and an overflow all give -1.
long number_of(const std::string& label) {
  long n = 0;
  auto [end, ec] = std::from_chars(label.data(), label.data() + label.size(), n);
  return ec == std::errc() && end == label.data() + label.size() ? n : -1;
}

// In no set order, so the callers sort. Links are left out, which keeps the walk inside the
// dataset, and so is a bare prefix, as its label would be empty. A folder that cannot be opened
// gives an empty list.
std::vector<fs::path> folders_with_prefix(const fs::path& dir, std::string_view prefix) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() && it->is_directory(ec) &&
        !it->is_symlink(ec))
      out.push_back(it->path());
  }
  return out;
}

}  // namespace

StudyIndex index_study(const fs::path& dir) {
  StudyIndex study;
  if (auto text = dataset::read_text(dir / "dataset_description.json")) {
    // Parsed without exceptions: malformed text gives a value that is not an object, and the name
    // stays unset.
    const auto d = nlohmann::json::parse(*text, nullptr, false);
    if (d.is_object() && d.contains("Name") && d["Name"].is_string())
      study.name = d["Name"].get<std::string>();
  }
  for (const auto& sub : folders_with_prefix(dir, "sub-")) {
    SubjectFiles subject;
    subject.label = sub.filename().string().substr(4);
    for (const auto& ses : folders_with_prefix(sub, "ses-")) {
      SessionFiles session;
      session.label = ses.filename().string().substr(4);
      const fs::path scans = ses / ("sub-" + subject.label + "_ses-" + session.label + "_scans.tsv");
      const auto text = dataset::read_text(scans);
      if (!text) {
        // The session is left out whole. Any problem noted here also keeps write_report from
        // reusing the last run's outcome.
        study.problems.push_back("cannot read " + fs::relative(scans, dir).generic_string());
        continue;
      }
      const auto header = dataset::table_header(*text);
      const auto column = [&](std::string_view name) {
        // A missing column gives the header's length, an index past the end of any row no longer
        // than the header. The tests against row.size() below then skip the row, or put "n/a" for
        // the time.
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
      };
      const std::size_t file_col = column("filename"), time_col = column("acq_time");
      for (const auto& row : dataset::table_rows(*text)) {
        if (file_col >= row.size()) continue;
        if (!plain_name(row[file_col])) {
          study.problems.push_back(fs::relative(scans, dir).generic_string() +
                                   " names a file the report cannot take: " + row[file_col]);
          continue;
        }
        session.files.push_back(entities_of(row[file_col], time_col < row.size() ? row[time_col] : "n/a"));
      }
      // facts_of takes the session's date from the first file in this order that has one.
      std::sort(session.files.begin(), session.files.end(),
                [](const ScanFile& a, const ScanFile& b) { return a.filename < b.filename; });
      subject.sessions.push_back(std::move(session));
    }
    // By number, so session 2 comes before 10. Labels that are not numbers share -1 and come
    // first, in text order; "2" and "02" are equal as numbers and also fall back to the text.
    std::sort(subject.sessions.begin(), subject.sessions.end(),
              [](const SessionFiles& a, const SessionFiles& b) {
                const long x = number_of(a.label), y = number_of(b.label);
                return x != y ? x < y : a.label < b.label;
              });
    study.subjects.push_back(std::move(subject));
  }
  // Subjects are compared as text, unlike sessions: "10" comes before "2".
  std::sort(study.subjects.begin(), study.subjects.end(),
            [](const SubjectFiles& a, const SubjectFiles& b) { return a.label < b.label; });
  return study;
}

// The file name already holds its folder within the session, as in "sub-A/ses-1/eeg/a.edf".
std::string dataset_path(const SubjectFiles& subject, const SessionFiles& session, const ScanFile& file) {
  return "sub-" + subject.label + "/ses-" + session.label + "/" + file.filename;
}

}  // namespace talvo::report
