#include "dataset/dataset_build.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/text.h"
#include "dataset/archive_contents.h"
#include "dataset/blinding.h"
#include "dataset/dataset_files.h"
#include "dataset/dataset_texts.h"
#include "dataset/entry_conversion.h"
#include "dataset/labels.h"
#include "platform/work_names.h"
#include "study/entry_pipeline.h"

namespace talvo::dataset {

namespace fs = std::filesystem;

bool DatasetReport::ok() const {
  if (!problems.empty()) return false;
  return std::all_of(archives.begin(), archives.end(), [](const ArchiveOutcome& a) { return a.ok; });
}

namespace {

// "i/n files, about m:ss left" after each file.
class FileProgress {
 public:
  FileProgress(std::ostream& out, std::size_t total) : out_(out), total_(total) {}
  void file_done() {
    ++done_;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
    const auto left =
        static_cast<long>(spent / static_cast<double>(done_) * static_cast<double>(total_ - done_) + 0.5);
    out_ << done_ << '/' << total_ << " files, about " << left / 60 << ':' << (left % 60 < 10 ? "0" : "")
         << left % 60 << " left" << std::endl;
  }
  void skip(std::size_t files) { total_ -= std::min(files, total_ - done_); }

 private:
  std::ostream& out_;
  std::size_t total_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

struct Run {
  const DatasetOptions& options;
  const std::string& key;
  fs::path dir;
  std::string blind_key;  // empty: not blinded
  FileProgress& progress;
};

// Converts the files of one archive in parallel, as the export makes its
// entries; the results by file.
std::vector<Converted> convert_all(const ArchiveContents& c, const ConversionContext& ctx,
                                   FileProgress& progress) {
  std::vector<Converted> results(c.files.size());
  std::vector<study::EntryJob> jobs;
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    // A RAW file holds its deciphered bytes until they are in a work file,
    // then only the EDF+ writer's buffers; a SUM file holds its bytes, the
    // summary read from them and the tables made of it.
    const std::uint64_t cost = (c.files[i].kind == FileKind::eeg ? 1 : 3) * c.files[i].size + (4u << 20);
    largest = std::max(largest, cost);
    jobs.push_back({cost, [&, i] {
                      results[i] = convert_entry(*c.archive, c.files[i], i, ctx);
                      return study::MadeEntry{};
                    }});
  }
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  // Room for two of the largest at once, so that the live file and its sham
  // twin are deciphered side by side, as an extraction does.
  study::EntryPipeline pipeline(std::move(jobs), workers, 2 * largest + (32u << 20));
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    pipeline.wait(i);
    pipeline.release(i);
    progress.file_done();
  }
  return results;
}

// The sessions of a subject already in the dataset: number and the acq_time
// texts of its scans.
std::map<unsigned, std::set<std::string>> sessions_present(const fs::path& subject, const std::string& sub) {
  std::map<unsigned, std::set<std::string>> present;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(subject, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("ses-", 0) != 0 || name.size() == 4 || name.size() > 12) continue;
    const std::string digits = name.substr(4);
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto n = static_cast<unsigned>(std::stoul(digits));
    auto& times = present[n];
    for (const auto& row : table_rows(read_text(e.path() / (sub + "_" + name + "_scans.tsv")).value_or("")))
      if (row.size() >= 2) times.insert(row[1]);
  }
  return present;
}

struct Named {
  fs::path folder;     // relative to the dataset: sub-X/ses-N/eeg
  std::string prefix;  // sub-X_ses-N_task-T_acq-A[_run-k]
};

void process_archive(Run& run, ArchiveContents& c, ArchiveOutcome& out) {
  const std::string label = label_of(c.code);
  const std::string sub = "sub-" + label;
  out.participant = sub;
  // A subject folder belongs to the client whose mark it holds: another
  // client whose code name gives the same label (A-1, A_1) is refused. A
  // folder without a mark, from an earlier version, takes any client.
  const std::string mark = client_mark(run.key, c.code);
  const fs::path mark_file = fs::path(sub) / kClientMarkFile;
  std::error_code ec;
  const bool new_subject = !fs::exists(run.dir / sub, ec);
  if (auto held = read_text(run.dir / mark_file); held && *held != mark + '\n') {
    out.problems.push_back(
        "the client " + cell_text(c.code) + " becomes " + sub +
        ", which the dataset holds for another client (or for this one under another key)");
    run.progress.skip(c.files.size());
    return;
  }
  const fs::path work = platform::work_name_host(run.dir);
  WorkFolder staging(work);
  if (!staging.made()) {
    out.problems.push_back("cannot create the work folder " + work.string());
    run.progress.skip(c.files.size());
    return;
  }
  ConversionContext ctx{run.key, label, c.sex, run.options.line_frequency, work};
  auto results = convert_all(c, ctx, run.progress);
  for (auto& r : results) {
    out.warnings.insert(out.warnings.end(), r.warnings.begin(), r.warnings.end());
    if (!r.ok) out.problems.push_back(r.error);
  }
  if (!out.problems.empty()) return;

  std::vector<Recording> recordings;
  for (std::size_t i = 0; i < c.files.size(); ++i)
    recordings.push_back(
        {c.files[i].kind, c.files[i].arm, c.files[i].task, results[i].start, c.files[i].partner});
  const SessionPlan plan = plan_sessions(recordings);

  // Sessions already present (any acq_time in common) are left as they are;
  // the others take the next numbers.
  const auto present = sessions_present(run.dir / sub, sub);
  unsigned next = present.empty() ? 1 : present.rbegin()->first + 1;
  std::vector<unsigned> number(plan.sessions.size(), 0);
  for (std::size_t s = 0; s < plan.sessions.size(); ++s) {
    bool known = false;
    for (std::size_t i : plan.sessions[s])
      for (const auto& [n, times] : present)
        if (times.count(acq_time_text(plan.acq_start[i]))) known = true;
    if (!known) number[s] = next++;
  }

  std::map<fs::path, std::string> scans;  // per scans.tsv: its rows
  for (std::size_t s = 0; s < plan.sessions.size(); ++s) {
    if (number[s] == 0) continue;
    ++out.sessions_added;
    const std::string ses = "ses-" + std::to_string(number[s]);
    const fs::path session_folder = fs::path(sub) / ses;
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::size_t i : plan.sessions[s]) {
      const ArchiveFile& f = c.files[i];
      const Converted& r = results[i];
      std::string prefix =
          sub + "_" + ses + "_task-" + f.task + "_acq-" + arm_label(f.arm, sub + "_" + ses, run.blind_key);
      if (plan.run[i]) prefix += "_run-" + std::to_string(plan.run[i]);
      const fs::path folder = session_folder / (f.kind == FileKind::eeg ? "eeg" : "beh");
      const std::string data = f.kind == FileKind::eeg ? prefix + "_eeg.edf" : prefix + "_beh.tsv";
      rows.emplace_back(fs::path(f.kind == FileKind::eeg ? "eeg" : "beh").append(data).generic_string(),
                        acq_time_text(plan.acq_start[i]));
      if (f.kind == FileKind::eeg && !staging.take(r.edf, folder / data)) {
        out.problems.push_back("cannot stage " + data);
        return;
      }
      for (const auto& [suffix, text] : r.texts)
        if (!staging.put(folder / (prefix + suffix), text)) {
          out.problems.push_back("cannot stage " + prefix + suffix);
          return;
        }
      ++out.files_added;
    }
    std::sort(rows.begin(), rows.end());
    std::string table = "filename\tacq_time\n";
    for (const auto& [name, time] : rows) table += name + '\t' + time + '\n';
    if (!staging.put(session_folder / (sub + "_" + ses + "_scans.tsv"), table)) {
      out.problems.push_back("cannot stage the scans of " + ses);
      return;
    }
  }

  if (new_subject && !staging.put(mark_file, mark + '\n')) {
    out.problems.push_back("cannot stage the mark of " + sub);
    return;
  }

  // The top files once, participants.tsv with this subject's row.
  std::vector<std::pair<fs::path, std::string>> tops = {
      {"dataset_description.json",
       dataset_description(run.options.name.empty() ? kDefaultName : run.options.name, run.options.version)},
      {"README", readme_text(!run.blind_key.empty())},
      {"participants.json", participants_sidecar()}};
  std::vector<std::pair<fs::path, std::string>> replace;
  for (auto& [name, text] : tops)
    if (!fs::exists(run.dir / name, ec)) replace.emplace_back(name, text);
  const auto participants = read_text(run.dir / "participants.tsv");
  std::map<std::string, std::string> rows;
  for (const auto& row : table_rows(participants.value_or("")))
    if (!row.empty()) rows[row[0]] = row.size() > 1 ? row[1] : "n/a";
  rows.try_emplace(sub, c.sex);
  std::string table = "participant_id\tsex\n";
  for (const auto& [id, sex] : rows) table += id + '\t' + sex + '\n';
  if (participants != table) replace.emplace_back("participants.tsv", table);

  if (auto failure = staging.commit(run.dir, replace)) out.problems.push_back(*failure);
}

// Whether names in the dataset use the other mode's arm labels.
std::optional<std::string> mixed_modes(const fs::path& dir, bool blinded) {
  std::error_code ec;
  const std::vector<std::string> other =
      blinded ? std::vector<std::string>{"_acq-live_", "_acq-sham_"}
              : std::vector<std::string>{"_acq-" + std::string(kBlindLabels[0]) + "_",
                                         "_acq-" + std::string(kBlindLabels[1]) + "_"};
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    for (const auto& o : other)
      if (name.find(o) != std::string::npos)
        return dir.string() + (blinded ? " holds unblinded files (" : " holds blinded files (") + name +
               "): build the other form into a folder of its own";
  }
  return std::nullopt;
}

// The map from label to arm for every session in the dataset.
std::string blind_map_text(const fs::path& dir, const std::string& key) {
  std::string out = "participant_id\tsession_id\tacq\tarm\n";
  std::vector<std::pair<std::string, unsigned>> sessions;
  std::error_code ec;
  for (const auto& s : fs::directory_iterator(dir, ec)) {
    const std::string sub = s.path().filename().string();
    if (sub.rfind("sub-", 0) != 0 || !s.is_directory()) continue;
    for (const auto& [n, times] : sessions_present(s.path(), sub)) sessions.emplace_back(sub, n);
  }
  std::sort(sessions.begin(), sessions.end());
  for (const auto& [sub, n] : sessions) {
    const std::string ses = "ses-" + std::to_string(n);
    for (Arm arm : {Arm::live, Arm::sham}) {
      const std::string label = arm_label(arm, sub + "_" + ses, key);
      out += sub + '\t' + ses + "\tacq-" + label + '\t' + (arm == Arm::live ? "live" : "sham") + '\n';
    }
  }
  return out;
}

bool inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
  const fs::path d = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

}  // namespace

DatasetReport build_dataset(const std::vector<fs::path>& archives, const std::string& key,
                            const DatasetOptions& options, std::ostream& progress) {
  DatasetReport report;
  std::error_code ec;
  const fs::path dir = fs::absolute(options.dir, ec).lexically_normal();
  const bool blinded = options.blind_map.has_value();
  if (blinded && inside(*options.blind_map, dir)) {
    report.problems.push_back("the map of the arms must lie outside the dataset: " +
                              options.blind_map->string());
    return report;
  }
  if (auto made = make_folders(dir); !made.empty()) {
    report.problems.push_back(made);
    return report;
  }
  if (auto mixed = mixed_modes(dir, blinded)) {
    report.problems.push_back(*mixed);
    return report;
  }

  // Every archive's directory and record first: the labels must not clash,
  // and the progress knows all files.
  std::vector<std::optional<ArchiveContents>> contents;
  std::map<std::string, std::string> code_of_label;  // lower-case label: code name
  std::size_t total = 0;
  for (const auto& path : archives) {
    ArchiveOutcome out;
    out.archive = path.string();
    std::string error;
    auto c = read_archive_contents(path, key, error);
    if (c) {
      const std::string label = label_of(c->code);
      if (label.empty()) {
        error = "the code name " + cell_text(c->code) + " leaves no label";
        c.reset();
      } else if (auto [it, fresh] = code_of_label.try_emplace(ascii_lower(label), c->code);
                 !fresh && it->second != c->code) {
        error = "the clients " + cell_text(it->second) + " and " + cell_text(c->code) + " both become sub-" +
                label;
        c.reset();
      }
    }
    // A subject folder that differs from the label in letter case only
    // would be the same folder on Windows.
    if (c) {
      const std::string sub = "sub-" + label_of(c->code);
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name != sub && ascii_lower(name) == ascii_lower(sub))
          error = "the client " + cell_text(c->code) + " becomes " + sub + ", which differs from " + name +
                  " of the dataset in letter case only";
      }
      if (!error.empty()) c.reset();
    }
    if (!c) out.problems.push_back(error);
    if (c) total += c->files.size();
    report.archives.push_back(std::move(out));
    contents.push_back(std::move(c));
  }

  FileProgress files(progress, total);
  Run run{options, key, dir, blinded ? key : std::string(), files};
  for (std::size_t a = 0; a < archives.size(); ++a) {
    if (!contents[a]) continue;
    progress << archives[a].string() << ": " << contents[a]->files.size() << " files" << std::endl;
    ArchiveOutcome& out = report.archives[a];
    process_archive(run, *contents[a], out);
    out.ok = out.problems.empty();
    if (!out.ok) {
      out.sessions_added = 0;
      out.files_added = 0;
    }
    contents[a].reset();
  }
  if (blinded)
    if (auto failure = write_text_if_changed(*options.blind_map, blind_map_text(dir, key)))
      report.problems.push_back(*failure);
  return report;
}

}  // namespace talvo::dataset
