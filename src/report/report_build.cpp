#include "report/report_build.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/text.h"
#include "dataset/count_progress.h"
#include "dataset/dataset_files.h"
#include "dataset/dataset_lock.h"
#include "platform/file_set.h"
#include "report/pages.h"
#include "report/qc_files.h"
#include "report/recording_qc.h"
#include "report/report_assets.h"

namespace talvo::report {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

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

// The report's files, placed a batch at a time (each written under a work
// name, one sync of the file system, then the moves); a file whose content
// is already in place is not written again.
class Writer {
 public:
  // From any thread.
  void put(const fs::path& file, std::string text) {
    if (dataset::read_text(file) == text) return;
    std::vector<std::pair<fs::path, std::string>> batch;
    {
      const std::lock_guard hold(lock_);
      if (auto made = dataset::make_folders(file.parent_path()); !made.empty()) {
        problems_.push_back(made);
        return;
      }
      pending_bytes_ += text.size();
      pending_.emplace_back(file, std::move(text));
      if (pending_bytes_ <= (std::size_t{16} << 20)) return;
      batch = take();
    }
    place(std::move(batch));
  }
  void flush() {
    std::vector<std::pair<fs::path, std::string>> batch;
    {
      const std::lock_guard hold(lock_);
      batch = take();
    }
    place(std::move(batch));
  }
  std::vector<std::string> problems() {
    const std::lock_guard hold(lock_);
    return problems_;
  }

 private:
  std::vector<std::pair<fs::path, std::string>> take() {
    pending_bytes_ = 0;
    return std::exchange(pending_, {});
  }
  void place(std::vector<std::pair<fs::path, std::string>> batch) {
    if (batch.empty()) return;
    std::vector<platform::NewFile> files;
    for (const auto& [file, text] : batch)
      files.push_back({file,
                       platform::bytes_fill(platform::ByteSpan(
                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
                       {}});
    platform::PlaceOptions o;
    o.durability = platform::Durability::once;
    const auto placed = platform::place_files(std::move(files), o);
    const std::lock_guard hold(lock_);
    for (const auto& f : placed.files)
      if (!f) problems_.push_back(f.error);
  }

  std::mutex lock_;
  std::vector<std::pair<fs::path, std::string>> pending_;
  std::size_t pending_bytes_ = 0;
  std::vector<std::string> problems_;
};

// What the index page and recordings.tsv need of a recording's sidecar, kept
// for the whole study once its subject's page is written.
json summary_of(const json& qc) {
  json s;
  for (const char* key : {"RecordingType", "SamplingFrequency", "RecordingDuration", "DataRecords",
                          "DataRecordDuration", "Gaps"})
    s[key] = qc.at(key);
  json channels = json::array();
  for (const auto& c : qc.at("Channels"))
    channels.push_back({{"name", c.at("name")}, {"flags", c.at("flags")}});
  s["Channels"] = std::move(channels);
  s["Annotations"] = json::array();
  return s;
}

struct Job {
  const ScanFile* file = nullptr;
  const std::string* session = nullptr;  // its label
  std::string relative;
  std::optional<FileDigest> digest;
  RecordingReport result;
  bool computed = false;
  std::string sidecar_text;  // a new sidecar to write
};

// The recording's sidecar, kept or made. A recording without a sidecar is
// read once: its digest comes from the pass that computes its figures.
void report_recording(const fs::path& dataset, const fs::path& folder, Job& job) {
  RecordingReport& r = job.result;
  r.file = *job.file;
  r.path = job.relative;
  const fs::path edf = dataset / fs::path(job.relative);
  const fs::path stem = qc_stem(folder, job.relative);
  if (auto kept = dataset::read_text(fs::path(stem.string() + ".json"))) {
    if (!job.digest) job.digest = digest_of(edf);
    if (!job.digest) {
      r.error = "cannot read the file";
      return;
    }
    r.qc = kept_sidecar(*kept, *job.digest);
    if (r.qc) return;
  }
  job.computed = true;
  FileDigest digest;
  if (auto qc = recording_qc(edf, r.error, &digest)) {
    job.digest = digest;
    // Its numbers are rounded as stored, and JSON gives each back as it was:
    // pages from a kept sidecar are the same.
    r.qc = qc_sidecar(*qc, digest, job.relative);
    job.sidecar_text = sidecar_text(*r.qc);
  } else {
    job.digest.reset();
  }
}

// Runs work(i) for i in [0, n) on the machine's cores.
void on_all_cores(std::size_t n, const std::function<void(std::size_t)>& work) {
  const std::size_t threads = std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  const auto run = [&] {
    for (std::size_t i = next++; i < n; i = next++) work(i);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();
  for (auto& t : pool) t.join();
}

// What a run depends on: the program's version, the dataset's description and
// scans tables, each EDF+ file's size and digest and each SUM events table,
// and the size and time of every file the report holds. A run whose digest is
// the last run's has nothing to do.
class RunDigest {
 public:
  void add(std::string_view what, std::string_view text) {
    text_ += what;
    text_ += '\0';
    text_ += text;
    text_ += '\0';
  }
  void add_outputs(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file(ec) || it->path().filename() == kRunFile) continue;
      const auto size = it->file_size(ec);
      const auto time = it->last_write_time(ec).time_since_epoch().count();
      lines.push_back(it->path().lexically_relative(folder).generic_string() + '\t' + std::to_string(size) +
                      '\t' + std::to_string(time));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) add("output", l);
  }
  std::string hex() const {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest(text_.data(), text_.size(), md, &len, EVP_sha256(), nullptr);
    return lower_hex(md, len);
  }
  static constexpr const char* kRunFile = ".last-run";

 private:
  std::string text_;
};

// The events table beside a SUM summary's table ("..._beh.tsv").
std::string events_table_of(const std::string& beh) {
  return beh.substr(0, beh.size() - std::string_view("_beh.tsv").size()) + "_events.tsv";
}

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
  out.index = folder / "index.html";

  // The recordings, the SUM events tables and what the run depends on.
  std::vector<Job> jobs;
  std::set<std::string> arms;
  // The SUM events tables, read once: the run's digest and the training take them.
  std::map<const ScanFile*, std::optional<std::string>> events_texts;
  RunDigest inputs;
  inputs.add("version", options.version);
  inputs.add("description", dataset::read_text(dataset / "dataset_description.json").value_or(""));
  for (const auto& subject : index.subjects)
    for (const auto& session : subject.sessions)
      for (const auto& file : session.files) {
        const std::string relative = dataset_path(subject, session, file);
        inputs.add("scans", relative + '\t' + file.acq_time);
        if (file.eeg()) {
          arms.insert(file.acq);
          jobs.push_back({&file, &session.label, relative, std::nullopt, {}, false, {}});
        } else if (file.beh()) {
          const std::string events = events_table_of(relative);
          auto& text = events_texts[&file] = dataset::read_text(dataset / fs::path(events));
          inputs.add(events, text.value_or(""));
        }
      }
  const auto last_run = [&] {
    RunDigest all = inputs;
    for (const auto& j : jobs)
      all.add(j.relative, j.digest ? std::to_string(j.digest->size) + '\t' + j.digest->sha256 : "unreadable");
    all.add_outputs(folder);
    return all.hex();
  };
  // Nothing new since the last run, which read every recording: its outcome
  // stands. That run left a sidecar for each recording: without them all,
  // no digest is taken here (each recording is read once, below).
  const fs::path run_file = folder / RunDigest::kRunFile;
  const bool every_sidecar = std::all_of(jobs.begin(), jobs.end(), [&](const Job& j) {
    std::error_code gone;
    return fs::is_regular_file(fs::path(qc_stem(folder, j.relative).string() + ".json"), gone);
  });
  if (every_sidecar)
    on_all_cores(jobs.size(),
                 [&](std::size_t i) { jobs[i].digest = digest_of(dataset / fs::path(jobs[i].relative)); });
  if (out.problems.empty() && every_sidecar)
    if (const auto kept = dataset::read_text(run_file)) {
      const std::size_t line = kept->find('\n');
      if (line != std::string::npos && kept->substr(0, line) == last_run()) {
        out.recordings = jobs.size();
        std::size_t at = line + 1;
        while (at < kept->size()) {
          const std::size_t end = kept->find('\n', at);
          out.flagged.push_back(kept->substr(at, end - at));
          at = end == std::string::npos ? kept->size() : end + 1;
        }
        progress << jobs.size() << '/' << jobs.size() << " recordings, nothing new" << std::endl;
        return out;
      }
    }

  Writer writer;
  StudyReport study;
  study.name = index.name;
  study.version = options.version;
  study.arms.assign(arms.begin(), arms.end());
  dataset::CountProgress counter(progress, jobs.size(), "recordings");
  std::mutex progress_lock;
  std::size_t next_job = 0;
  for (const auto& subject : index.subjects) {
    // This subject's recordings, on every core.
    const std::size_t first = next_job;
    for (const auto& session : subject.sessions)
      for (const auto& file : session.files) next_job += file.eeg();
    on_all_cores(next_job - first, [&](std::size_t i) {
      Job& j = jobs[first + i];
      report_recording(dataset, folder, j);
      // Its part of the page made here, on this core: then only what the
      // study's pages need stays.
      render_recording(*j.session, j.result);
      // Its files placed from here too, while the other cores compute.
      const fs::path stem = qc_stem(folder, j.relative);
      if (!j.sidecar_text.empty()) writer.put(fs::path(stem.string() + ".json"), std::move(j.sidecar_text));
      if (j.result.qc) {
        writer.put(fs::path(stem.string() + ".tsv"), qc_table(*j.result.qc));
        j.result.qc = summary_of(*j.result.qc);
      }
      const std::lock_guard hold(progress_lock);
      counter.done();
    });
    SubjectReport sr;
    sr.label = subject.label;
    std::size_t job = first;
    for (const auto& session : subject.sessions) {
      SessionReport ses;
      ses.label = session.label;
      ses.files = session.files;
      for (const auto& file : session.files) {
        if (file.beh()) {
          const auto& text = events_texts[&file];
          ses.beh.push_back({file, text ? std::optional(training_of(*text)) : std::nullopt});
          continue;
        }
        if (!file.eeg()) continue;
        Job& j = jobs[job++];
        RecordingReport& r = j.result;
        out.computed += j.computed;
        if (r.qc) {
          for (const auto& c : r.qc->at("Channels")) {
            const std::string flags = joined(c.at("flags"), ", ");
            if (!flags.empty())
              out.flagged.push_back(j.relative + " " + c.at("name").get<std::string>() + ": " + flags);
          }
        } else {
          out.unreadable.push_back(j.relative + ": " + r.error);
        }
        ++out.recordings;
        ses.eeg.push_back(std::move(r));
      }
      sr.sessions.push_back(std::move(ses));
    }
    writer.put(folder / subject_page_name(sr), subject_page(study, sr));
    for (auto& s : sr.sessions)
      for (auto& r : s.eeg) {
        r.section = {};
        r.charts = {};
      }
    study.subjects.push_back(std::move(sr));
  }

  writer.put(folder / "dataset_description.json", description(options.version));
  writer.put(folder / "recordings.tsv", recordings_table(study));
  writer.put(folder / "recordings.json", recordings_sidecar());
  writer.put(folder / "LICENSE-uPlot.txt", std::string(chart_licence()));
  writer.put(folder / "index.html", index_page(study));
  writer.flush();
  const auto written = writer.problems();
  out.problems.insert(out.problems.end(), written.begin(), written.end());
  // The next run takes this one's outcome when nothing changed since, and
  // only when every recording was read and every file written.
  if (out.ok()) {
    std::string text = last_run() + '\n';
    for (const auto& f : out.flagged) text += f + '\n';
    writer.put(run_file, text);
    writer.flush();
  } else {
    std::error_code gone;
    fs::remove(run_file, gone);
  }
  return out;
}

}  // namespace talvo::report
