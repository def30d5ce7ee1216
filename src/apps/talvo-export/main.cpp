// talvo-export: the study export. Without --batch or --list it runs the
// operator's window version.
#include <CLI/CLI.hpp>
#include <iostream>
#include <regex>

#include "batch_mode.h"
#include "core/text.h"
#include "platform/file_reader.h"
#include "platform/folders.h"
#include "study/cipher_loader.h"
#include "study/key_memory.h"
#include "study/settings.h"
#include "window_mode.h"

using namespace talvo::study;

namespace {

// The installer's check of a key suffix it is about to write: the programs'
// own reading of the file, so one rule decides.
int check_key_setting(const std::string& file, const std::string& given, const std::string& existing) {
  // An empty `given` or `existing` means that option was not used, and its comparison is skipped.
  // The result is the exit status: 0 agreed, 2 for a fault in the suffix or the given file, 3 for
  // a conflict with the existing setting.
  const auto suffix = key_suffix_in(file);
  // The suffix as given, the first line of `given`: the settings file must
  // give back exactly that ("%%" would come back as "%", say).
  std::string as_given;
  if (!given.empty()) {
    auto bytes = talvo::platform::read_file(given);
    if (!bytes) {
      std::cerr << "Cannot read " << given << "\n";
      return 2;
    }
    as_given.assign(bytes->begin(), bytes->end());
    // Cuts at the first CR or LF, so files with either line ending compare alike. Without a line
    // end find_first_of gives npos and substr keeps the whole text.
    as_given = as_given.substr(0, as_given.find_first_of("\r\n"));
  }
  // The test for no suffix stands first, because *suffix may be read only when there is one. Past
  // this block `suffix` is known to hold a value, which the comparison with `kept` relies on.
  if (!suffix || (!given.empty() && *suffix != as_given)) {
    std::cerr << "The key suffix is not valid as the programs read it back: it must be four characters, at "
                 "least one of them a lower-case letter (a-z), none a control character, and the settings "
                 "file must keep it as written (no comment, no reference)\n";
    return 2;
  }
  // An existing setting that is not there yet is no conflict, so a first installation passes with
  // 0. One that is there but yields no valid suffix gives 3, the same status as a differing one;
  // the file is only read here, never changed.
  if (!existing.empty() && talvo::platform::file_exists(existing)) {
    const auto kept = key_suffix_in(existing);
    if (!kept) {
      std::cerr << existing
                << " exists and holds no valid key suffix; it is kept as it is: correct or remove it\n";
      return 3;
    }
    if (*kept != *suffix) {
      std::cerr << "The key suffix given differs from the one in " << existing
                << ": the archives already written need that one\n";
      return 3;
    }
  }
  return 0;
}

}  // namespace

// Settles every usage question before anything is loaded. The order then matters: the key setting
// check and --list return before load_cipher, so both work where the cipher library cannot be
// loaded; only --batch and the window version need it.
int main(int argc, char** argv) {
  talvo::study::key_derivation_on_huge_pages();
  CLI::App app{
      "Writes the enciphered study export archive of each chosen client into the export folder.\n\n"
      "Without --batch or --list the operator chooses clients and sessions in windows.\n"
      "--batch exports the named clients without any window: every session file of each client, or those "
      "passing the filters, and prints the path of each archive written.\n"
      "--list prints each named client's session rows as the selection tree shows them.\n\n"
      "Run mode: installed (default) loads the cipher library BFdll from $TALVO_UNPACK_DIR, else from the "
      "program's folder; --script loads it from the program's folder and writes progress lines.\n\n"
      "Exit status of --batch and --list: 0 every named client handled (also with nothing to export), 1 the "
      "cipher library cannot be loaded, 3 a named client does not exist, was refused or its archive could "
      "not be written (the others are still exported), 4 the install settings or the key suffix setting "
      "cannot be read, 64 usage error.\n"
      "Exit status of the window version: 0 the queued clients were handled (a client without marked files "
      "gets no archive; an archive that could not be written is reported on standard error, in installed "
      "mode the diagnostic window and the error log), 1 the cipher library cannot be loaded, 4 the install "
      "settings or the key suffix setting cannot be read, or no client was queued, 64 usage error.\n"
      "--check-key-setting FILE reads FILE as the programs read studykey.nin and exits 0 when its KeySuffix "
      "is valid (and, with --given, the first line of that file exactly), 2 when it is not, 3 when "
      "--existing "
      "names a settings file holding another suffix or none that is valid (the installer's check; no suffix "
      "is ever printed).",
      "talvo-export"};
  bool batch = false, list = false, script = false;
  RowFilter filter;
  std::string from, to, kind;
  std::vector<std::string> clients;
  app.add_flag("--batch", batch, "Export the named clients without windows");
  app.add_flag("--list", list, "List the named clients' session rows");
  app.add_flag("--script", script, "Script run mode (development runs)");
  // One folder per occurrence, so the client names after it stay names.
  app.add_option("--protocol", filter.protocols, "Only files of this protocol folder (repeat for more)")
      ->allow_extra_args(false)
      ->check(CLI::IsMember({"SMR", "AT", "EXP"}, CLI::ignore_case))
      ->transform([](const std::string& s) { return talvo::ascii_upper(s); });
  // CLI11 takes an empty string from a validator as a pass and any other as the error text.
  // regex_match must cover the whole argument, so "2024-01-05" passes while "2024-1-5" and
  // "2024-01-05x" are refused.
  const auto date_check = CLI::Validator(
      [](std::string& s) {
        // Static, so the pattern is built once and serves both --from and --to.
        static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}");
        return std::regex_match(s, form) ? std::string() : std::string("expected YYYY-MM-DD");
      },
      "YYYY-MM-DD");
  app.add_option("--from", from, "Only recordings on or after this date")->check(date_check);
  app.add_option("--to", to, "Only recordings on or before this date")->check(date_check);
  app.add_option("--kind", kind, "Only RAW or only SUM files")
      ->check(CLI::IsMember({"raw", "sum"}, CLI::ignore_case));
  app.add_option("CLIENT", clients, "Client code names (letter case ignored)");
  std::string check_setting, given, existing;
  // The option's pointer is kept so that needs() can tie --given and --existing to it: either one
  // without --check-key-setting is a parse error and ends with 64.
  auto* check = app.add_option("--check-key-setting", check_setting, "Check a key suffix setting file");
  app.add_option("--given", given, "With --check-key-setting: a file whose first line is the suffix as given")
      ->needs(check);
  app.add_option("--existing", existing, "With --check-key-setting: the setting it must agree with")
      ->needs(check);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help or the error message and gives CLI11's own code. Help gives 0,
    // which is kept; the other codes become 64, so they cannot be mistaken for the statuses 1, 3
    // and 4 that --help describes.
    int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }
  if (!check_setting.empty()) {
    if (batch || list || !clients.empty()) {
      std::cerr << "talvo-export: --check-key-setting stands alone\n";
      return kExitUsage;
    }
    return check_key_setting(check_setting, given, existing);
  }
  if (batch && list) {
    std::cerr << "talvo-export: --batch and --list exclude each other\n";
    return kExitUsage;
  }
  // Without this, --batch with no names would loop over nothing and report success.
  if ((batch || list) && clients.empty()) {
    std::cerr << "talvo-export: name at least one client (see --help)\n";
    return kExitUsage;
  }
  // --script is left out on purpose of the count: it chooses the run mode and is accepted without
  // --batch.
  const bool filters = !filter.protocols.empty() || !from.empty() || !to.empty() || !kind.empty();
  // The first half refuses filters without --batch, the second names without a mode. So "--list
  // NAME" passes, "--list --kind raw NAME" fails on the first half and a bare "NAME" on the
  // second.
  if ((!batch && filters) || (!batch && !list && !clients.empty())) {
    std::cerr << "talvo-export: clients and filters need --batch (clients alone also --list)\n";
    return kExitUsage;
  }
  // The filter fields are set only for options that were given; an empty string stored here would
  // be a limit of its own instead of no limit.
  if (!from.empty()) filter.from = from;
  if (!to.empty()) filter.to = to;
  if (!kind.empty()) {
    // The option check ignores letter case, so "raw" and "Raw" both arrive here and both become
    // "RAW".
    filter.kind = talvo::ascii_upper(kind);
  }
  if (list) return run_list(clients);

  // The mode decides where load_cipher looks for the library and is handed on to the export, so
  // both must get the same value.
  const RunMode mode = script ? RunMode::script : RunMode::installed;
  LoadedCipher cipher = load_cipher(mode);
  if (!cipher) {
    std::cerr << cipher.error << "\n";
    return kExitNoLibrary;
  }
  if (batch) return run_batch(clients, filter, mode, cipher);
  return run_window_mode(argc, argv, mode, cipher);
}
