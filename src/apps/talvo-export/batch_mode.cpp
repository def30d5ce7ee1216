/*
 * Exports or lists clients named on the command line, with no window. Both entry points read the
 * install settings first and end with kExitSettings when that fails; they then hand
 * for_each_client a callback that does the work for one client's record. Archive paths and session
 * rows go to standard output, complaints to standard error, so a script can read the results
 * alone. A client that fails does not stop the ones after it.
 */
#include "batch_mode.h"

#include <functional>
#include <iostream>

#include "platform/paths.h"
#include "study/archive_writer.h"
#include "study/settings.h"

namespace talvo::study {

namespace {

std::optional<Edict> environment() {
  auto env = get_env();
  if (!env) std::cerr << "talvo-export: install settings cannot be read: " << kInstallSettings << "\n";
  return env;
}

// Runs `each` on the record of every client named, in order; a client not
// found is reported. kExitClient when any client failed, else kExitOk.
int for_each_client(const std::vector<std::string>& clients, const Edict& env,
                    const std::function<int(const std::string&, const SettingsMap&)>& each) {
  int status = kExitOk;
  for (const auto& code : clients) {
    FoundClient found = find_client(code, env, no_progress());
    if (!found.record) {
      std::cerr << "talvo-export: " << found.message << "\n";
      status = kExitClient;
      continue;
    }
    // Whatever the callback returns other than kExitOk becomes kExitClient, and a later success
    // does not reset it: results 0, 3, 0 end as 3.
    if (each(code, *found.record) != kExitOk) status = kExitClient;
  }
  return status;
}

}  // namespace

int run_batch(const std::vector<std::string>& clients, const RowFilter& filter, RunMode mode,
              const LoadedCipher& cipher) {
  auto env = environment();
  if (!env) return kExitSettings;
  // Loaded once, ahead of the loop, so an unreadable suffix ends the run before any client is
  // exported.
  auto suffix = load_key_suffix(*env);
  if (!suffix) {
    std::cerr << key_suffix_error(*env) << "\n";
    return kExitSettings;
  }
  ExportOptions options;
  options.encode = cipher.encode;
  options.encode_threadsafe = cipher.threadsafe;
  options.tag_key = cipher.tag_key;
  options.key_suffix = *suffix;
  options.script = mode == RunMode::script;
  return for_each_client(clients, *env, [&](const std::string& code, const SettingsMap& record) {
    sessions::RowList rows = client_rows(record, *env);
    // A client whose rows the filter leaves unmarked counts as handled: a note on standard error,
    // kExitOk, and do_lst is not called.
    if (mark_rows(rows, filter) == 0) {
      std::cerr << "talvo-export: client " << code << ": nothing to export\n";
      return kExitOk;
    }
    ExportResult r = do_lst(rows, record, *env, nullptr, options);
    for (const auto& w : r.warnings) std::cerr << "talvo-export: client " << code << ": " << w << "\n";
    switch (r.status) {
      case ExportStatus::written:
        // The host path, which a shell user can open.
        std::cout << platform::host_path(r.archive).string() << "\n";
        break;
      // Leaves the switch for the kExitOk below, as written does; only refused and abandoned fail
      // the client.
      case ExportStatus::nothing_marked:
        std::cerr << "talvo-export: client " << code << ": nothing to export\n";
        break;
      case ExportStatus::refused:
      case ExportStatus::abandoned:
        std::cerr << "talvo-export: " << r.message << "\n";
        return kExitClient;
    }
    return kExitOk;
  });
}

int run_list(const std::vector<std::string>& clients) {
  auto env = environment();
  if (!env) return kExitSettings;
  return for_each_client(clients, *env, [&](const std::string&, const SettingsMap& record) {
    for (const auto& line : tree_lines(client_rows(record, *env))) std::cout << line << "\n";
    return kExitOk;
  });
}

}  // namespace talvo::study
