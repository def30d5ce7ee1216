// talvo-export: the study export. Without --batch or --list it runs the
// operator's window version.
#include <CLI/CLI.hpp>
#include <iostream>
#include <regex>

#include "batch_mode.h"
#include "core/text.h"
#include "study/cipher_loader.h"
#include "window_mode.h"

using namespace talvo::study;

int main(int argc, char** argv) {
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
      "settings or the key suffix setting cannot be read, or no client was queued, 64 usage error.",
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
  const auto date_check = CLI::Validator(
      [](std::string& s) {
        static const std::regex form("[0-9]{4}-[0-9]{2}-[0-9]{2}");
        return std::regex_match(s, form) ? std::string() : std::string("expected YYYY-MM-DD");
      },
      "YYYY-MM-DD");
  app.add_option("--from", from, "Only recordings on or after this date")->check(date_check);
  app.add_option("--to", to, "Only recordings on or before this date")->check(date_check);
  app.add_option("--kind", kind, "Only RAW or only SUM files")
      ->check(CLI::IsMember({"raw", "sum"}, CLI::ignore_case));
  app.add_option("CLIENT", clients, "Client code names (letter case ignored)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = app.exit(e);
    return rc == 0 ? 0 : kExitUsage;
  }
  if (batch && list) {
    std::cerr << "talvo-export: --batch and --list exclude each other\n";
    return kExitUsage;
  }
  if ((batch || list) && clients.empty()) {
    std::cerr << "talvo-export: name at least one client (see --help)\n";
    return kExitUsage;
  }
  const bool filters = !filter.protocols.empty() || !from.empty() || !to.empty() || !kind.empty();
  if ((!batch && filters) || (!batch && !list && !clients.empty())) {
    std::cerr << "talvo-export: clients and filters need --batch (clients alone also --list)\n";
    return kExitUsage;
  }
  if (!from.empty()) filter.from = from;
  if (!to.empty()) filter.to = to;
  if (!kind.empty()) {
    filter.kind = talvo::ascii_upper(kind);
  }
  if (list) return run_list(clients);

  const RunMode mode = script ? RunMode::script : RunMode::installed;
  LoadedCipher cipher = load_cipher(mode);
  if (!cipher) {
    std::cerr << cipher.error << "\n";
    return kExitNoLibrary;
  }
  if (batch) return run_batch(clients, filter, mode, cipher);
  return run_window_mode(argc, argv, mode, cipher);
}
