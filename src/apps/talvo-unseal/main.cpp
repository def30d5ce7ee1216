// talvo-unseal: lists, verifies and extracts the study export archives.
#include <fstream>
#include <iostream>

#include "analysis/convert_tree.h"
#include "analysis/edf_export.h"
#include "apps/command_line.h"
#include "dataset/dataset_build.h"
#include "platform/host_names.h"
#include "report/report_build.h"
#include "study/archive_reader.h"
#include "study/key_memory.h"
#include "study/settings.h"

namespace {

using namespace talvo;
using namespace talvo::study;

constexpr int kProblems = 1;
constexpr int kCannotOpen = 2;
constexpr int kNoKey = 4;

// The key: the study name and the suffix from the options, else from the
// install settings, as the export reads them.
std::optional<std::string> archive_key(const std::string& study, const std::string& key_file) {
  // Carries the program path to load_key_suffix and _genpw, which take their settings from this
  // object.
  Edict env;
  env.values["PROGRAMPATH"] = std::string(kProgramPath);
  std::optional<std::string> suffix;
  if (!key_file.empty()) {
    std::ifstream in(key_file, std::ios::binary);
    std::string line;
    // Only the first line counts. The file is opened in binary mode, so a line ending in CR LF
    // arrives with its CR, which the loop below removes; other trailing characters, blanks
    // included, stay and are judged by valid_key_suffix.
    if (in && std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (valid_key_suffix(line)) suffix = line;
    }
    // An unreadable file, an empty one and an invalid suffix all end here with the same message.
    // The install settings are not tried instead, so a mistyped --key-file cannot silently use
    // another key.
    if (!suffix) std::cerr << "Export key suffix missing or invalid in " << key_file << "\n";
  } else {
    suffix = load_key_suffix(env);
    if (!suffix) std::cerr << key_suffix_error(env) << "\n";
  }
  if (!suffix) return std::nullopt;
  // The name part is chosen separately from the suffix: an empty study takes it from the settings
  // through _genpw, otherwise the given name is used with whichever suffix was found.
  return study.empty() ? export_key(_genpw(env), *suffix) : key_from_study(study, *suffix);
}

// Writes the dataset's report; prints where its index page is. Whether
// every recording could be read and every file written.
bool write_report(const std::filesystem::path& dataset, bool wait) {
  report::ReportOptions options;
  options.version = TALVO_VERSION;
  options.wait = wait;
  const auto outcome = report::write_report(dataset, options, std::cerr);
  for (const auto& p : outcome.problems) std::cerr << shown(p) << "\n";
  for (const auto& u : outcome.unreadable) std::cerr << shown(u) << "\n";
  // An empty index path means there is no page to point to, so the flagged recordings and the
  // summary are left out.
  if (!outcome.index.empty()) {
    for (const auto& f : outcome.flagged) std::cout << "flagged: " << shown(f) << "\n";
    // The kept count is the total less those read this time: 12 recordings with 3 computed print
    // as "12 recordings (3 read, 9 kept)".
    std::cout << "report: " << outcome.recordings << " recordings (" << outcome.computed << " read, "
              << outcome.recordings - outcome.computed << " kept), "
              << (outcome.unreadable.empty() ? ""
                                             : std::to_string(outcome.unreadable.size()) + " unreadable, ")
              << shown(platform::bytes_from_path(outcome.index)) << "\n";
  }
  return outcome.ok();
}

}  // namespace

// Sets up the subcommands, parses, then branches. report comes first because it needs no key; bids
// gets a key and hands all its archives to build_dataset; list, verify and extract share the rest,
// which needs a key and one opened archive.
int program_main(int argc, char** argv) {
  CLI::App app{
      "Reads the study export archives: lists the enciphered entries from the archive's directory, checks "
      "them, or extracts the client's files and records.\n"
      "The key comes from the install settings (study name in smoptns.nin, key suffix in studykey.nin), or "
      "from --study NAME --key-file FILE, where FILE holds the four-character key suffix on its first line.\n"
      "NAME is the study name as the export derives it from smoptns.nin, not yet reversed: for the line "
      "\"StudyName = Foo\" it is Foo, for \"StudyName=Foo\" it is oo (the character after \"=\" is passed "
      "over), and None when the file has no such name.\n\n"
      "Exit status: 0 done (verify: no inconsistency), 1 list cannot read the directory, verify found an "
      "inconsistency, or extract refused or cut a name or could not write or (--convert) convert a file, or "
      "bids could not add an archive, report could not read a recording (the rest is still reported), 2 "
      "the archive cannot be "
      "opened, 4 no valid key "
      "suffix, 64 usage error.",
      "talvo-unseal"};
  // Exactly one subcommand is required. The branches at the end rely on this: once report, bids
  // and list are ruled out, only verify and extract remain.
  app.require_subcommand(1);
  // Several subcommands bind their options to these same variables. That works because a run has
  // just one subcommand, so one set of values is filled.
  std::string archive, dir, study, key_file;
  auto add_key_options = [&](CLI::App* sub) {
    auto* s = sub->add_option("--study", study,
                              "Study name as the export derives it from smoptns.nin (instead of the install "
                              "settings)");
    auto* k =
        sub->add_option("--key-file", key_file, "File holding the key suffix")->check(CLI::ExistingFile);
    // Each option requires the other, so giving --study or --key-file alone is a usage error and
    // the key is not made half from the options and half from the settings by oversight.
    s->needs(k);
    k->needs(s);
  };
  auto* list = app.add_subcommand("list",
                                  "One line per enciphered entry: entry, kind, original name, size, time "
                                  "(UTC), attribute; fields separated by tabs");
  list->add_option("ARCHIVE", archive, "Export archive")->required();
  add_key_options(list);
  auto* verify = app.add_subcommand("verify",
                                    "Check every directory line against its entry; exit 1 naming each "
                                    "inconsistency");
  verify->add_option("ARCHIVE", archive, "Export archive")->required();
  add_key_options(verify);
  auto* extract = app.add_subcommand("extract",
                                     "Write the live and sham files and the client records under DIR "
                                     "by their original names; nothing is replaced");
  extract->add_option("ARCHIVE", archive, "Export archive")->required();
  extract->add_option("DIR", dir, "Folder to extract into")->required();
  add_key_options(extract);
  bool convert = false;
  extract->add_flag("--convert", convert,
                    "Then write beside each RAW file its EDF+ file and beside each SUM file its tables "
                    "(originals kept; progress on standard error)");

  std::vector<std::string> archives;
  std::string out_dir, dataset_name, blind_map, subject_map;
  // Stays empty unless the option is given, which keeps "not stated" apart from a real frequency;
  // zero and negative values are refused during parsing.
  std::optional<double> line_freq;
  auto* bids = app.add_subcommand(
      "bids",
      "Build, or add to, one BIDS-EEG dataset in DIR from the study's archives: one subject per client, one "
      "session per training session, each client's file and its sham counterpart told apart by acq-live and "
      "acq-sham. Running again with the same archives changes nothing; an archive that fails leaves the "
      "dataset as it was. Progress on standard error");
  bids->add_option("ARCHIVE", archives, "Export archives")->required();
  bids->add_option("--out", out_dir, "Dataset folder (DIR)")->required();
  bids->add_option("--name", dataset_name, "Name in dataset_description.json");
  bids->add_option("--line-freq", line_freq, "Power line frequency in Hz (else n/a)")
      ->check(CLI::PositiveNumber);
  bids->add_option("--blind", blind_map,
                   "Neutral labels (acq-armA, acq-armB) in place of live and sham, and the map from label to "
                   "arm written to this file, which must lie outside DIR");
  bids->add_option("--subjects", subject_map,
                   "Subject labels sub-001, ... drawn at random (or given in this file) in place of the code "
                   "names; the map from label to code name is kept in this file, which must lie outside DIR, "
                   "and reused on later runs");
  bool no_wait = false;
  bids->add_flag("--no-wait", no_wait,
                 "When another run is writing DIR, stop with status 1 instead of waiting for it");
  bool with_report = false;
  bids->add_flag("--report", with_report, "Then write the dataset's report (as the report command does)");
  add_key_options(bids);

  std::string report_dir;
  bool report_no_wait = false;
  auto* report_cmd = app.add_subcommand(
      "report",
      "Write the quality and training report of the BIDS-EEG dataset DIR into DIR/derivatives/talvo-report: "
      "index.html (the study at a glance), a page per subject, a QC table per recording and recordings.tsv. "
      "Pages open from disk in any browser. Recordings already reported are not read again. Progress on "
      "standard error");
  report_cmd->add_option("DIR", report_dir, "Dataset folder")->required();
  report_cmd->add_flag("--no-wait", report_no_wait,
                       "When another run is writing DIR, stop with status 1 instead of waiting for it");

  if (auto code = apps::parse_command_line(app, argc, argv)) return *code;

  // Taken before any call to archive_key, so a report can be made on a machine that has no key
  // suffix.
  if (*report_cmd)
    return write_report(platform::path_from_bytes(report_dir), !report_no_wait) ? 0 : kProblems;

  if (*bids) {
    // One key serves all archives of the run, so they must belong to the same study.
    auto key = archive_key(study, key_file);
    if (!key) return kNoKey;
    dataset::DatasetOptions options;
    options.dir = platform::path_from_bytes(out_dir);
    options.name = dataset_name;
    options.line_frequency = line_freq;
    // An empty string stands for an option that was not given; the path in options is then left
    // unset rather than set to an empty path.
    if (!blind_map.empty()) options.blind_map = platform::path_from_bytes(blind_map);
    if (!subject_map.empty()) options.subject_map = platform::path_from_bytes(subject_map);
    options.version = TALVO_VERSION;
    // The study name follows the same rule as the key: the option when given, else the install
    // settings. Changing one source without the other would label the dataset with a study its key
    // does not belong to.
    if (study.empty()) {
      Edict env;
      env.values["PROGRAMPATH"] = std::string(kProgramPath);
      options.study = study_name(env);
    } else {
      options.study = study;
    }
    // The flag is worded negatively and the option positively, hence the inversion. The report
    // after the build reuses the same value.
    options.wait = !no_wait;
    std::vector<std::filesystem::path> paths;
    for (const auto& a : archives) paths.push_back(platform::path_from_bytes(a));
    const auto report = dataset::build_dataset(paths, *key, options, std::cerr);
    // Problems of the dataset as a whole come first, then those of each archive, prefixed with its
    // name so that mixed output can be told apart.
    for (const auto& p : report.problems) std::cerr << shown(p) << "\n";
    for (const auto& a : report.archives) {
      for (const auto& w : a.warnings) std::cerr << a.archive << ": " << shown(w) << "\n";
      for (const auto& p : a.problems) std::cerr << a.archive << ": " << shown(p) << "\n";
      for (const auto& p : a.left_out) std::cerr << a.archive << ": " << shown(p) << "\n";
      // Standard output gets one result line per archive, added or not. The part on left-out files
      // appears only when there are some: two of them add ", 2 files left out".
      if (a.ok)
        std::cout << a.archive << ": " << a.participant << ", " << a.sessions_added << " sessions and "
                  << a.files_added << " files added"
                  << (a.left_out.empty() ? "" : ", " + std::to_string(a.left_out.size()) + " files left out")
                  << "\n";
      else
        std::cout << a.archive << ": not added\n";
    }
    // Starts true so that a run without --report is judged on the build alone.
    bool reported = true;
    // Only problems of the dataset as a whole stop the report. An archive that failed on its own
    // does not, and the report then covers what the dataset holds.
    if (with_report && !report.problems.empty()) {
      std::cerr << "no report: the dataset could not be used\n";
    } else if (with_report) {
      reported = write_report(options.dir, options.wait);
    }
    return report.ok() && reported ? 0 : kProblems;
  }

  auto key = archive_key(study, key_file);
  // The key is settled before the archive is opened, so when both are at fault the status is 4,
  // not 2.
  if (!key) return kNoKey;
  std::string error;
  auto sealed = SealedArchive::open(archive, error);
  if (!sealed) {
    std::cerr << shown(error) << "\n";
    return kCannotOpen;
  }

  if (*list) {
    // The lines come back all together or not at all, so a directory that cannot be read leaves
    // standard output empty instead of with a partial list.
    auto lines = list_archive(*sealed, *key, error);
    if (!lines) {
      std::cerr << archive << ": " << shown(error) << "\n";
      return kProblems;
    }
    for (const auto& line : *lines) std::cout << line << '\n';
    return 0;
  }
  // Only the files this extraction wrote are converted: a folder may hold
  // other files (another archive's among them), which are left alone.
  std::vector<std::filesystem::path> written;
  // Only verify or extract can reach this point. Just extract_archive is given the address of
  // written, so after verify the list is empty.
  const std::vector<std::string> problems =
      *verify ? verify_archive(*sealed, *key) : extract_archive(*sealed, *key, dir, &written);
  for (const auto& p : problems) std::cerr << archive << ": " << shown(p) << "\n";
  std::cerr.flush();
  // Starts true so that verify, and extract without --convert, are judged on problems alone.
  bool converted = true;
  // Conversion goes ahead even when the extraction reported problems, working on the files that
  // were written; the exit status still shows the earlier problems.
  if (*extract && convert) {
    StreamProgress progress(std::cerr);
    converted = analysis::convert_files(written, dir, progress).problems.empty();
  }
  // OK is printed for verify alone; an extract that succeeds adds nothing to standard output here.
  // An archive of format 1 gets an extra line before it.
  if (*verify && problems.empty()) {
    if (sealed->format() == 1) std::cout << archive << ": " << kFirstFormat << "\n";
    std::cout << archive << ": OK\n";
  }
  return problems.empty() && converted ? 0 : kProblems;
}

int main(int argc, char** argv) {
  // One scrypt derivation works over 128 * 8 * 65536 = 67108864 bytes, or 64 MB. The call stands
  // ahead of program_main because that is where keys are first derived.
  talvo::study::key_derivation_on_huge_pages();
  return talvo::apps::guarded("talvo-unseal", [&] { return program_main(argc, argv); });
}
