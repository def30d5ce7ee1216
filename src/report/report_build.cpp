#include "report/report_build.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "dataset/dataset_files.h"
#include "dataset/dataset_lock.h"
#include "report/pages.h"
#include "report/qc_files.h"
#include "report/recording_qc.h"
#include "report/report_assets.h"

namespace talvo::report {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class RecordingProgress {
 public:
  RecordingProgress(std::ostream& out, std::size_t total) : out_(out), total_(total) {}
  void done() {
    ++done_;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const auto left =
        static_cast<long>(spent / static_cast<double>(done_) * static_cast<double>(total_ - done_) + 0.5);
    out_ << done_ << '/' << total_ << " recordings, about " << left / 60 << ':' << (left % 60 < 10 ? "0" : "")
         << left % 60 << " left" << std::endl;
  }

 private:
  std::ostream& out_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

// "<name without _eeg.edf>_desc-qc_eeg" beside the recording, in the report's tree.
fs::path qc_stem(const fs::path& folder, const std::string& relative) {
  std::string name = relative;
  const std::string suffix = "_eeg.edf";
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  return folder / fs::path(name + "_desc-qc_eeg");
}

std::string description(const std::string& version) {
  json d;
  d["Name"] = "Quality and training report";
  d["BIDSVersion"] = "1.9.0";
  d["DatasetType"] = "derivative";
  d["GeneratedBy"] = json::array({{{"Name", "talvo-unseal"},
                                   {"Version", version},
                                   {"Description", "talvo-unseal report, from this dataset"}}});
  d["SourceDatasets"] = json::array({{{"URL", "../../"}}});
  return d.dump(2) + "\n";
}

class Writer {
 public:
  void put(const fs::path& file, std::string_view text) {
    if (auto made = dataset::make_folders(file.parent_path()); !made.empty()) {
      problems.push_back(made);
      return;
    }
    if (auto failed = dataset::write_text_if_changed(file, text)) problems.push_back(*failed);
  }
  std::vector<std::string> problems;
};

}  // namespace

fs::path report_folder(const fs::path& dataset) { return dataset / "derivatives" / "talvo-report"; }

ReportOutcome write_report(const fs::path& dataset, const ReportOptions& options, std::ostream& progress) {
  ReportOutcome out;
  std::error_code ec;
  if (!fs::is_regular_file(dataset / "dataset_description.json", ec)) {
    out.problems.push_back("no dataset in " + dataset.string() + " (it has no dataset_description.json)");
    return out;
  }
  std::string error;
  const auto lock = dataset::DatasetLock::take(dataset, options.wait, progress, error);
  if (!lock) {
    out.problems.push_back(error);
    return out;
  }
  const StudyIndex index = index_study(dataset);
  out.problems = index.problems;
  const fs::path folder = report_folder(dataset);
  Writer writer;

  StudyReport study;
  study.name = index.name;
  study.version = options.version;
  std::set<std::string> arms;
  std::size_t total = 0;
  for (const auto& subject : index.subjects)
    for (const auto& session : subject.sessions)
      for (const auto& file : session.files) total += file.eeg();
  RecordingProgress counter(progress, total);
  for (const auto& subject : index.subjects) {
    SubjectReport sr;
    sr.label = subject.label;
    for (const auto& session : subject.sessions) {
      SessionReport ses;
      ses.label = session.label;
      ses.files = session.files;
      for (const auto& file : session.files) {
        const std::string relative = dataset_path(subject, session, file);
        if (file.beh()) {
          std::string events =
              relative.substr(0, relative.size() - std::string("_beh.tsv").size()) + "_events.tsv";
          ses.beh.push_back({file, training_of(dataset / fs::path(events))});
          continue;
        }
        if (!file.eeg()) continue;
        arms.insert(file.acq);
        RecordingReport r{file, relative, std::nullopt, {}};
        const fs::path edf = dataset / fs::path(relative);
        const fs::path stem = qc_stem(folder, relative);
        const fs::path sidecar_file = fs::path(stem.string() + ".json");
        const auto digest = digest_of(edf);
        if (!digest) {
          r.error = "cannot read the file";
        } else {
          if (auto kept = dataset::read_text(sidecar_file)) r.qc = kept_sidecar(*kept, *digest);
          if (!r.qc) {
            ++out.computed;
            if (auto qc = recording_qc(edf, r.error)) {
              // Read back as it is stored, so pages from a kept sidecar are the same.
              r.qc = json::parse(
                  qc_sidecar(*qc, *digest, relative).dump(-1, ' ', false, json::error_handler_t::replace),
                  nullptr, false);
              writer.put(sidecar_file, r.qc->dump(2, ' ', false, json::error_handler_t::replace) + "\n");
            }
          }
          if (r.qc) writer.put(fs::path(stem.string() + ".tsv"), qc_table(*r.qc));
        }
        if (!r.qc) {
          out.unreadable.push_back(relative + ": " + r.error);
        } else {
          for (const auto& c : r.qc->at("Channels")) {
            const std::string flags = joined(c.at("flags"), ", ");
            if (!flags.empty())
              out.flagged.push_back(relative + " " + c.at("name").get<std::string>() + ": " + flags);
          }
        }
        ++out.recordings;
        ses.eeg.push_back(std::move(r));
        counter.done();
      }
      sr.sessions.push_back(std::move(ses));
    }
    study.subjects.push_back(std::move(sr));
  }
  study.arms.assign(arms.begin(), arms.end());

  writer.put(folder / "dataset_description.json", description(options.version));
  writer.put(folder / "recordings.tsv", recordings_table(study));
  writer.put(folder / "recordings.json", recordings_sidecar());
  writer.put(folder / "LICENSE-uPlot.txt", chart_licence());
  for (const auto& subject : study.subjects)
    writer.put(folder / subject_page_name(subject), subject_page(study, subject));
  writer.put(folder / "index.html", index_page(study));
  out.problems.insert(out.problems.end(), writer.problems.begin(), writer.problems.end());
  out.index = folder / "index.html";
  return out;
}

}  // namespace talvo::report
