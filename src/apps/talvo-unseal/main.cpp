// talvo-unseal: lists, verifies and extracts the study export archives.
#include <fstream>
#include <iostream>

#include "analysis/convert_tree.h"
#include "analysis/edf_export.h"
#include "apps/command_line.h"
#include "export/archive_reader.h"
#include "export/settings.h"

namespace {

using namespace talvo;
using namespace talvo::study;

constexpr int kProblems = 1;
constexpr int kCannotOpen = 2;
constexpr int kNoKey = 4;

// The key: the study name and the suffix from the options, else from the
// install settings, as the export reads them.
std::optional<std::string> archive_key(const std::string& study, const std::string& key_file) {
  Edict env;
  env.values["PROGRAMPATH"] = std::string(kProgramPath);
  std::optional<std::string> suffix;
  if (!key_file.empty()) {
    std::ifstream in(key_file, std::ios::binary);
    std::string line;
    if (in && std::getline(in, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      if (valid_key_suffix(line)) suffix = line;
    }
    if (!suffix) std::cerr << "Export key suffix missing or invalid in " << key_file << "\n";
  } else {
    suffix = load_key_suffix(env);
    if (!suffix) std::cerr << key_suffix_error(env) << "\n";
  }
  if (!suffix) return std::nullopt;
  return study.empty() ? export_key(_genpw(env), *suffix) : key_from_study(study, *suffix);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Reads the study export archives: lists the enciphered entries from the archive's directory, checks "
      "them, or extracts the client's files and records.\n"
      "The key comes from the install settings (study name in smoptns.nin, key suffix in studykey.nin), or "
      "from --study NAME --key-file FILE, where FILE holds the four-character key suffix on its first line.\n"
      "NAME is the study name as the export derives it from smoptns.nin, not yet reversed: for the line "
      "\"StudyName = Foo\" it is Foo, for \"StudyName=Foo\" it is oo (the character after \"=\" is passed "
      "over), and None when the file has no such name.\n\n"
      "Exit status: 0 done (verify: no inconsistency), 1 list cannot read the directory, verify found an "
      "inconsistency, or extract refused or cut a name or could not write or (--convert) convert a file, 2 "
      "the archive cannot be "
      "opened, 4 no valid key "
      "suffix, 64 usage error.",
      "talvo-unseal"};
  app.require_subcommand(1);
  std::string archive, dir, study, key_file;
  auto add_key_options = [&](CLI::App* sub) {
    auto* s = sub->add_option("--study", study,
                              "Study name as the export derives it from smoptns.nin (instead of the install "
                              "settings)");
    auto* k =
        sub->add_option("--key-file", key_file, "File holding the key suffix")->check(CLI::ExistingFile);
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
  extract->add_flag(
      "--convert", convert,
      "Then write beside each RAW file its EDF+ file and beside each SUM file its tables "
      "(originals kept; progress on standard error)" +
          std::string(analysis::edf_export_built()
                          ? ""
                          : ". This build was made without EDFlib: it writes the tables and names "
                            "each RAW file it leaves without EDF+ file, which is no fault (exit "
                            "status 0 for it)"));

  if (auto code = apps::parse_command_line(app, argc, argv)) return *code;

  auto key = archive_key(study, key_file);
  if (!key) return kNoKey;
  std::string error;
  auto sealed = SealedArchive::open(archive, error);
  if (!sealed) {
    std::cerr << error << "\n";
    return kCannotOpen;
  }

  if (*list) {
    auto lines = list_archive(*sealed, *key, error);
    if (!lines) {
      std::cerr << archive << ": " << error << "\n";
      return kProblems;
    }
    for (const auto& line : *lines) std::cout << line << '\n';
    return 0;
  }
  std::vector<std::string> problems =
      *verify ? verify_archive(*sealed, *key) : extract_archive(*sealed, *key, dir);
  if (*extract && convert) {
    analysis::StreamProgress progress(std::cerr);
    auto report = analysis::convert_tree(dir, progress);
    for (const auto& w : report.warnings) std::cerr << archive << ": " << w << "\n";
    problems.insert(problems.end(), report.problems.begin(), report.problems.end());
  }
  for (const auto& p : problems) std::cerr << archive << ": " << p << "\n";
  if (*verify && problems.empty()) std::cout << archive << ": OK\n";
  return problems.empty() ? 0 : kProblems;
}
