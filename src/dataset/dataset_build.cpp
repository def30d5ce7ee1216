#include "dataset/dataset_build.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "cipher/bf_scheme.h"
#include "core/text.h"
#include "dataset/archive_contents.h"
#include "dataset/blinding.h"
#include "dataset/count_progress.h"
#include "dataset/dataset_files.h"
#include "dataset/dataset_lock.h"
#include "dataset/dataset_texts.h"
#include "dataset/entry_conversion.h"
#include "dataset/labels.h"
#include "dataset/subject_labels.h"
#include "platform/host_names.h"
#include "platform/random_source.h"
#include "platform/write_times.h"
#include "study/entry_pipeline.h"

namespace talvo::dataset {

namespace fs = std::filesystem;

bool DatasetReport::ok() const {
  if (!problems.empty()) return false;
  return std::all_of(archives.begin(), archives.end(),
                     [](const ArchiveOutcome& a) { return a.ok && a.left_out.empty(); });
}

namespace {

struct Run {
  const DatasetOptions& options;
  const std::string& key;
  const cipher::ArchiveKeys& keys;
  fs::path dir;
  bool blinded = false;
  RandomBytes random;
  ArmMap* map = nullptr;                 // blinded: the map as read, with the rows added since
  const SubjectMap* subjects = nullptr;  // --subjects: every client's label
  CountProgress& progress;
};

// Converts the files of one archive in parallel, as the export makes its
// entries; the results by file.
std::vector<Converted> convert_all(const ArchiveContents& c, const ConversionContext& ctx,
                                   CountProgress& progress) {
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
  // twin are deciphered side by side, as an extraction does. (A sham file
  // that waits for its live file's start always comes after it: jobs start
  // in order.)
  study::EntryPipeline pipeline(std::move(jobs), workers, 2 * largest + (32u << 20));
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    pipeline.wait(i);
    pipeline.release(i);
    progress.done();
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

// One file of a staged session: its name in the session folder, and the
// EDF+ file or the text it gets.
struct StagedFile {
  fs::path relative;  // eeg/sub-X_..._eeg.edf
  const fs::path* edf = nullptr;
  const std::string* text = nullptr;
};

// Every file and folder below `folder`, and the folder, get one modification
// time, set in name order: nothing of the time tells which arm was written
// first. The times are read back, as a set that failed (or that the file
// system took otherwise for one file) would tell the arms apart; a set that
// did not hold is tried again. Empty on success, else why not.
std::string same_time(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> all{folder};
  auto it = fs::recursive_directory_iterator(folder, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) all.push_back(it->path());
  if (ec) return "cannot list " + platform::bytes_from_path(folder) + ": " + ec.message();
  std::sort(all.begin(), all.end());
  const auto now = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now());
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // A moment for whatever held a file (a virus scanner, say) to let it go.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
    why.clear();
    for (auto p = all.rbegin(); p != all.rend(); ++p)
      if (auto set = platform::set_host_write_time(*p, now); !set && why.empty())
        why = platform::bytes_from_path(*p) + ": " + set.error;
    if (!why.empty()) continue;
    std::optional<fs::file_time_type> first;
    for (const auto& p : all) {
      const auto t = fs::last_write_time(p, ec);
      if (ec) {
        why = platform::bytes_from_path(p) + ": " + ec.message();
        break;
      }
      if (first && t != *first) {
        why = platform::bytes_from_path(p) + ": it kept another time";
        break;
      }
      first = t;
    }
    if (why.empty()) return {};
  }
  return "cannot give every file one time (" + why + ")";
}

// participants.tsv with a row for `sub`: the rows and columns it holds kept
// as they are (the study team's own among them), a new row with n/a in the
// columns this program does not fill.
std::string participants_with(const std::string& table, const std::string& sub, const std::string& sex) {
  std::vector<std::string> header = table_header(table);
  if (header.empty() || header[0] != "participant_id") header = {"participant_id", "sex"};
  if (std::find(header.begin(), header.end(), "sex") == header.end()) header.push_back("sex");
  std::map<std::string, std::vector<std::string>> rows;
  for (auto& row : table_rows(table))
    if (!row.empty() && !row[0].empty()) {
      row.resize(header.size(), "n/a");
      rows[row[0]] = std::move(row);
    }
  if (!rows.count(sub)) {
    std::vector<std::string> row(header.size(), "n/a");
    row[0] = sub;
    row[static_cast<std::size_t>(std::find(header.begin(), header.end(), "sex") - header.begin())] = sex;
    rows[sub] = std::move(row);
  }
  const auto line = [](const std::vector<std::string>& cells) {
    std::string out;
    for (const auto& cell : cells) out += (out.empty() ? "" : "\t") + cell;
    return out + '\n';
  };
  std::string out = line(header);
  for (const auto& [id, row] : rows) out += line(row);
  return out;
}

// The label of the client with code name `code`: the map's, or the code
// name's letters and digits.
std::string subject_label(const SubjectMap* subjects, const std::string& code) {
  if (!subjects) return label_of(code);
  const auto it = subjects->label_of_code.find(cell_text(code));
  return it == subjects->label_of_code.end() ? std::string() : it->second;
}

void process_archive(Run& run, ArchiveContents& c, ArchiveOutcome& out) {
  const std::string label = subject_label(run.subjects, c.code);
  const std::string sub = "sub-" + label;
  out.participant = sub;
  // A subject folder belongs to the client whose mark it holds: another
  // client whose code name gives the same label (A-1, A_1) is refused. A
  // folder without a mark, from an earlier version, takes any client; one
  // with the mark of an earlier version gets this version's.
  const std::string mark = client_mark(run.keys.tag, c.code);
  const fs::path mark_file = fs::path(sub) / kClientMarkFile;
  std::error_code ec;
  const bool new_subject = !fs::exists(run.dir / sub, ec);
  const auto held = read_text(run.dir / mark_file);
  const bool legacy_mark = held && *held == legacy_client_mark(run.key, c.code) + '\n';
  if (held && *held != mark + '\n' && !legacy_mark) {
    out.problems.push_back(
        "the client " + cell_text(c.code) + " becomes " + sub +
        ", which the dataset holds for another client (or for this one under another key)");
    run.progress.skip(c.files.size());
    return;
  }
  WorkFolder staging(run.dir);
  if (!staging.error().empty()) {
    out.problems.push_back(staging.error());
    run.progress.skip(c.files.size());
    return;
  }
  StartBoard starts(c.files.size());
  ConversionContext ctx{run.key,         label,       c.sex,  run.options.line_frequency,
                        staging.files(), run.blinded, &starts};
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
    const auto held = [&](const std::set<std::string>& times, std::size_t i) {
      return times.count(acq_time_text(plan.acq_start[i])) || times.count(acq_time_text(results[i].start));
    };
    unsigned known = 0;
    for (std::size_t i : plan.sessions[s])
      for (const auto& [n, times] : present)
        if (held(times, i)) known = n;
    if (known == 0) {
      number[s] = next++;
      continue;
    }
    // A session is never changed once written: a file of it that it does
    // not hold yet (a summary from a later archive) is named, not dropped.
    for (std::size_t i : plan.sessions[s])
      if (!held(present.at(known), i))
        out.left_out.push_back(c.files[i].entry + " (" + c.files[i].name + "), started " +
                               acq_time_text(results[i].start) + ", belongs to " + sub + " ses-" +
                               std::to_string(known) +
                               ", which is not changed once written: it is not added (to add it, build "
                               "the dataset anew from all archives)");
  }

  std::vector<fs::path> fresh;  // what moves into the dataset: the subject, or its new sessions
  if (new_subject) fresh.push_back(sub);
  std::vector<ArmRow> arm_rows;
  for (std::size_t s = 0; s < plan.sessions.size(); ++s) {
    if (number[s] == 0) continue;
    ++out.sessions_added;
    const std::string ses = "ses-" + std::to_string(number[s]);
    const fs::path session_folder = fs::path(sub) / ses;
    if (!new_subject) fresh.push_back(session_folder);
    std::string live_label;
    if (run.blinded) {
      const auto drawn = draw_live_label(run.random);
      if (!drawn) {
        out.problems.push_back("no random bytes from the system for the arms of " + ses);
        return;
      }
      live_label = *drawn;
    }
    std::vector<std::pair<std::string, std::string>> rows;
    std::vector<StagedFile> files;
    for (std::size_t i : plan.sessions[s]) {
      const ArchiveFile& f = c.files[i];
      const Converted& r = results[i];
      const std::string acq = arm_label(f.arm, live_label);
      std::string prefix = sub + "_" + ses + "_task-" + f.task + "_acq-" + acq;
      if (plan.run[i]) prefix += "_run-" + std::to_string(plan.run[i]);
      const fs::path folder = f.kind == FileKind::eeg ? "eeg" : "beh";
      const std::string data = f.kind == FileKind::eeg ? prefix + "_eeg.edf" : prefix + "_beh.tsv";
      // Blinded, both arms carry the session's start; else each file its own.
      const std::string acq_time = acq_time_text(run.blinded ? plan.acq_start[i] : r.start);
      rows.emplace_back((folder / data).generic_string(), acq_time);
      if (run.blinded)
        arm_rows.push_back({sub, ses, "acq-" + acq, f.arm == Arm::live ? "live" : "sham",
                            (folder / data).generic_string(), acq_time_text(r.start)});
      if (f.kind == FileKind::eeg) files.push_back({folder / data, &r.edf, nullptr});
      for (const auto& [suffix, text] : r.texts)
        files.push_back({folder / (prefix + suffix), nullptr, &text});
      ++out.files_added;
    }
    // Written in name order (armA before armB), whichever arm is live.
    std::sort(files.begin(), files.end(),
              [](const StagedFile& a, const StagedFile& b) { return a.relative < b.relative; });
    for (const auto& file : files) {
      const fs::path target = session_folder / file.relative;
      // Blinded, EDF+ files are copied in name order: the order in which
      // the conversions made them follows the arms.
      const std::string failure = file.text     ? staging.put(target, *file.text)
                                  : run.blinded ? staging.copy(*file.edf, target)
                                                : staging.take(*file.edf, target);
      if (!failure.empty()) {
        out.problems.push_back("cannot stage " + target.filename().string() + ": " + failure);
        return;
      }
    }
    std::sort(rows.begin(), rows.end());
    std::string table = "filename\tacq_time\n";
    for (const auto& [name, time] : rows) table += name + '\t' + time + '\n';
    if (auto failure = staging.put(session_folder / (sub + "_" + ses + "_scans.tsv"), table);
        !failure.empty()) {
      out.problems.push_back("cannot stage the scans of " + ses + ": " + failure);
      return;
    }
    if (auto failure = same_time(staging.staged(session_folder)); !failure.empty()) {
      out.problems.push_back("cannot stage the times of " + ses + ": " + failure);
      return;
    }
  }

  if (new_subject || legacy_mark)
    if (auto failure = staging.put(mark_file, mark + '\n'); !failure.empty()) {
      out.problems.push_back("cannot stage the mark of " + sub + ": " + failure);
      return;
    }

  // The top files once, participants.tsv with this subject's row.
  std::vector<std::pair<fs::path, std::string>> tops = {
      {"dataset_description.json",
       dataset_description(run.options.name.empty() ? kDefaultName : run.options.name, run.options.version)},
      {"README", readme_text(run.blinded, run.subjects != nullptr)},
      {"participants.json", participants_sidecar(run.subjects != nullptr)}};
  if (run.subjects) tops.emplace_back(std::string(kSubjectsFile), "labels\tmap\n");
  if (run.blinded)
    tops.emplace_back(std::string(kDatasetKeyFile), "study\t" + cell_text(run.options.study) + "\nmark\t" +
                                                        dataset_key_mark(run.keys.tag) + "\n");
  std::vector<fs::path> replace;
  if (legacy_mark && !new_subject) replace.push_back(mark_file);
  std::vector<std::pair<fs::path, std::string>> staged_tops;
  for (auto& [name, text] : tops)
    if (!fs::exists(run.dir / name, ec)) staged_tops.emplace_back(name, text);
  const auto participants = read_text(run.dir / "participants.tsv");
  const std::string table = participants_with(participants.value_or(""), sub, c.sex);
  if (participants != table) staged_tops.emplace_back("participants.tsv", table);
  for (const auto& [name, text] : staged_tops) {
    if (auto failure = staging.put(name, text); !failure.empty()) {
      out.problems.push_back("cannot stage " + name.string() + ": " + failure);
      return;
    }
    replace.push_back(name);
  }
  if (fresh.empty() && replace.empty()) return;

  // The map first: a session is never in the dataset without its arms.
  if (run.blinded && !arm_rows.empty()) {
    std::vector<ArmRow> all = run.map->rows;
    all.insert(all.end(), arm_rows.begin(), arm_rows.end());
    if (auto failure = write_text_if_changed(*run.options.blind_map, arm_map_text(all), true)) {
      out.problems.push_back(*failure);
      return;
    }
    std::swap(run.map->rows, all);
    if (auto failure = staging.commit(fresh, replace)) {
      out.problems.push_back(*failure);
      std::swap(run.map->rows, all);
    }
    return;
  }
  if (auto failure = staging.commit(fresh, replace)) out.problems.push_back(*failure);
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

// A later run's --name and --line-freq against what the dataset holds: a
// name the dataset does not have, or a line frequency its EEG sidecars do
// not give, is refused with what it holds; without --line-freq the
// dataset's is taken.
std::optional<std::string> settle_with_dataset(const fs::path& dir, DatasetOptions& options) {
  if (!options.name.empty())
    if (const auto text = read_text(dir / "dataset_description.json")) {
      const auto held = name_of_description(*text);
      if (held && *held != utf8_cell(options.name))
        return dir.string() + " is named \"" + *held + "\": --name is taken only when a dataset is made; " +
               "to rename it, change Name in its dataset_description.json";
    }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.front() == '.' && it->is_directory()) it.disable_recursion_pending();
    if (!name.ends_with("_eeg.json")) continue;
    const auto held = line_frequency_of_sidecar(read_text(it->path()).value_or(""));
    if (!held) continue;
    if (options.line_frequency && *held != options.line_frequency)
      return "the EEG sidecars of " + dir.string() + " give PowerLineFrequency " +
             (*held ? number_text(**held) : std::string("n/a")) + ": --line-freq " +
             number_text(*options.line_frequency) + " would mix two; give --line-freq " +
             (*held ? number_text(**held) + " or none" : std::string("none")) +
             " (to change it, build the dataset anew)";
    options.line_frequency = *held;
    break;
  }
  return std::nullopt;
}

// A blinded dataset holds the archives of one key: the failure when it was
// made with another.
std::optional<std::string> other_key(const fs::path& dir, const cipher::ArchiveKeys& keys,
                                     const std::string& study) {
  const auto text = read_text(dir / kDatasetKeyFile);
  if (!text) return std::nullopt;
  std::string held_study, held_mark;
  for (const auto& row : table_rows("\n" + *text)) {
    if (row.size() != 2) continue;
    if (row[0] == "study") held_study = row[1];
    if (row[0] == "mark") held_mark = row[1];
  }
  if (held_mark == dataset_key_mark(keys.tag)) return std::nullopt;
  return dir.string() + " was made with the key of the study \"" + held_study + "\"; these archives are of " +
         "another key (study \"" + cell_text(study) + "\"): a blinded dataset holds the archives of one key";
}

// The map as read, keeping only the rows of sessions the dataset holds;
// the failure when the dataset holds a session whose arms it does not give.
std::optional<std::string> map_of_dataset(const fs::path& dir, const fs::path& file, ArmMap& map) {
  std::string error;
  auto read = read_arm_map(file, error);
  if (!read) return error;
  std::set<std::pair<std::string, std::string>> held;
  std::error_code ec;
  for (const auto& s : fs::directory_iterator(dir, ec)) {
    const std::string sub = s.path().filename().string();
    if (sub.rfind("sub-", 0) != 0 || !s.is_directory()) continue;
    for (const auto& [n, times] : sessions_present(s.path(), sub)) {
      const std::string ses = "ses-" + std::to_string(n);
      if (!read->live_label.count({sub, ses}))
        return file.string() + " does not say which arm of " + sub + " " + ses +
               " is live: give the map this dataset was made with";
      held.insert({sub, ses});
    }
  }
  for (auto& row : read->rows)
    if (held.count({row.participant, row.session})) map.rows.push_back(std::move(row));
  return std::nullopt;
}

// The names of the dataset's subject folders (sub-X).
std::vector<std::string> subject_folders(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("sub-", 0) == 0 && e.is_directory(ec)) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A dataset made with --subjects is added to only with it, and one made
// without it only without it; with it, the map must give every subject the
// dataset holds. The failure, if any.
std::optional<std::string> subjects_mismatch(const fs::path& dir, const std::optional<fs::path>& file,
                                             const SubjectMap& map) {
  std::error_code ec;
  const bool made_with = fs::exists(dir / kSubjectsFile, ec);
  const auto folders = subject_folders(dir);
  if (made_with && !file)
    return dir.string() + " was made with --subjects: its labels come from a map kept outside it; give " +
           "that map again (--subjects FILE)";
  if (!file) return std::nullopt;
  if (!made_with && !folders.empty())
    return dir.string() + " was made without --subjects: its labels are the clients' code names (" +
           folders.front() + "); build a dataset with --subjects into a folder of its own";
  std::set<std::string> labels;
  for (const auto& [code, label] : map.label_of_code) labels.insert("sub-" + label);
  for (const auto& folder : folders)
    if (!labels.count(folder))
      return file->string() + " does not give " + folder + " of " + dir.string() +
             ": give the map this dataset was made with";
  return std::nullopt;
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

DatasetReport build_dataset(const std::vector<fs::path>& given, const std::string& key,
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
  if (options.subject_map && inside(*options.subject_map, dir)) {
    report.problems.push_back("the map of the subjects must lie outside the dataset: " +
                              options.subject_map->string());
    return report;
  }
  if (auto made = make_folders(dir); !made.empty()) {
    report.problems.push_back(made);
    return report;
  }
  std::string error;
  const auto lock = DatasetLock::take(dir, options.wait, progress, error);
  if (!lock) {
    report.problems.push_back(error);
    return report;
  }
  if (auto left = finish_left_work(dir); !left.empty()) {
    report.problems = std::move(left);
    return report;
  }
  if (auto mixed = mixed_modes(dir, blinded)) {
    report.problems.push_back(*mixed);
    return report;
  }
  DatasetOptions settled = options;
  if (auto mismatch = settle_with_dataset(dir, settled)) {
    report.problems.push_back(*mismatch);
    return report;
  }
  // The keys the key text gives (scrypt): the marks are keyed with them.
  const auto keys = cipher::archive_keys(key);
  if (!keys) {
    report.problems.push_back("cannot derive the archives' keys from the key text");
    return report;
  }
  if (blinded)
    if (auto other = other_key(dir, *keys, options.study)) {
      report.problems.push_back(*other);
      return report;
    }
  ArmMap map;
  if (blinded)
    if (auto failure = map_of_dataset(dir, *options.blind_map, map)) {
      report.problems.push_back(*failure);
      return report;
    }
  SubjectMap subjects;
  if (options.subject_map) {
    auto read = read_subject_map(*options.subject_map, error);
    if (!read) {
      report.problems.push_back(error);
      return report;
    }
    subjects = std::move(*read);
  }
  if (auto mismatch = subjects_mismatch(dir, options.subject_map, subjects)) {
    report.problems.push_back(*mismatch);
    return report;
  }
  RandomBytes random = options.random;
  if (!random) random = [](std::uint8_t* out, std::size_t size) { return platform::random_bytes(out, size); };

  // The archives in the order of their names' bytes, whatever the order
  // given (a shell's glob follows the locale): the same dataset either way.
  std::vector<fs::path> archives(given);
  std::sort(archives.begin(), archives.end(), [](const fs::path& a, const fs::path& b) {
    return platform::bytes_from_path(a) < platform::bytes_from_path(b);
  });
  // Every archive's directory and record first: the labels must not clash,
  // and the progress knows all files.
  std::vector<std::optional<ArchiveContents>> contents;
  for (const auto& path : archives) {
    ArchiveOutcome out;
    out.archive = path.string();
    auto c = read_archive_contents(path, key, error);
    if (!c) out.problems.push_back(error);
    error.clear();
    report.archives.push_back(std::move(out));
    contents.push_back(std::move(c));
  }
  // With --subjects, the clients the map does not hold draw their labels
  // (in the order of the archives' names, so that a seeded source gives the
  // same labels), and the map is written before any subject moves in.
  if (options.subject_map) {
    std::vector<std::string> codes;
    for (const auto& c : contents)
      if (c) codes.push_back(cell_text(c->code));
    std::set<std::string> taken;
    for (const auto& folder : subject_folders(dir)) taken.insert(ascii_lower(folder.substr(4)));
    if (!draw_subject_labels(subjects, codes, taken, random)) {
      report.problems.push_back("no random bytes from the system for the subject labels");
      return report;
    }
    if (auto failure = write_text_if_changed(*options.subject_map, subject_map_text(subjects), true)) {
      report.problems.push_back(*failure);
      return report;
    }
  }
  const SubjectMap* labels = options.subject_map ? &subjects : nullptr;
  std::map<std::string, std::set<std::string>> codes_of_label;  // lower-case label: code names
  for (std::size_t a = 0; a < archives.size(); ++a) {
    auto& c = contents[a];
    if (!c) continue;
    if (subject_label(labels, c->code).empty()) {
      error = "the code name " + cell_text(c->code) + " leaves no label";
      c.reset();
    }
    // A subject folder that differs from the label in letter case only
    // would be the same folder on Windows.
    if (c) {
      const std::string sub = "sub-" + subject_label(labels, c->code);
      for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name != sub && ascii_lower(name) == ascii_lower(sub))
          error = "the client " + cell_text(c->code) + " becomes " + sub + ", which differs from " + name +
                  " of the dataset in letter case only";
      }
      if (!error.empty()) c.reset();
    }
    if (c) codes_of_label[ascii_lower(subject_label(labels, c->code))].insert(c->code);
    if (!c) report.archives[a].problems.push_back(error);
    error.clear();
  }
  // Clients that become one label are all refused, each naming the others.
  std::size_t total = 0;
  for (std::size_t a = 0; a < archives.size(); ++a) {
    auto& c = contents[a];
    if (!c) continue;
    const auto& codes = codes_of_label[ascii_lower(subject_label(labels, c->code))];
    if (codes.size() > 1) {
      std::string names;
      for (const auto& code : codes) names += (names.empty() ? "" : " and ") + cell_text(code);
      report.archives[a].problems.push_back("the clients " + names + (codes.size() == 2 ? " both" : " all") +
                                            " become sub-" + subject_label(labels, c->code) +
                                            ": give them code names that differ in letters or digits");
      c.reset();
      continue;
    }
    total += c->files.size();
  }

  CountProgress files(progress, total, "files");
  Run run{settled, key, *keys, dir, blinded, std::move(random), &map, labels, files};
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
    if (auto failure = write_text_if_changed(*options.blind_map, arm_map_text(map.rows), true))
      report.problems.push_back(*failure);
  return report;
}

}  // namespace talvo::dataset
