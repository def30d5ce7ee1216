#include "batch_mode.h"

#include <iostream>

#include "export/archive_writer.h"
#include "export/settings.h"

namespace talvo::study {

namespace {

std::optional<Edict> environment() {
  auto env = get_env();
  if (!env) std::cerr << "talvo-export: install settings cannot be read: " << kInstallSettings << "\n";
  return env;
}

}  // namespace

int run_batch(const std::vector<std::string>& clients, const RowFilter& filter, RunMode mode,
              const LoadedCipher& cipher) {
  auto env = environment();
  if (!env) return kExitSettings;
  auto suffix = load_key_suffix(*env);
  if (!suffix) {
    std::cerr << key_suffix_error(*env) << "\n";
    return kExitSettings;
  }
  ExportOptions options;
  options.encode = cipher.encode;
  options.key_suffix = *suffix;
  options.script = mode == RunMode::script;
  int status = kExitOk;
  for (const auto& code : clients) {
    FoundClient found = find_client(code, *env, no_progress());
    if (!found.record) {
      std::cerr << "talvo-export: " << found.message << "\n";
      status = kExitClient;
      continue;
    }
    sessions::RowList rows = client_rows(*found.record, *env);
    if (mark_rows(rows, filter) == 0) {
      std::cerr << "talvo-export: client " << code << ": nothing to export\n";
      continue;
    }
    ExportResult r = do_lst(rows, *found.record, *env, nullptr, options);
    for (const auto& w : r.warnings) std::cerr << "talvo-export: client " << code << ": " << w << "\n";
    switch (r.status) {
      case ExportStatus::written:
        std::cout << r.archive << "\n";
        break;
      case ExportStatus::nothing_marked:
        std::cerr << "talvo-export: client " << code << ": nothing to export\n";
        break;
      case ExportStatus::refused:
      case ExportStatus::abandoned:
        std::cerr << "talvo-export: " << r.message << "\n";
        status = kExitClient;
        break;
    }
  }
  return status;
}

int run_list(const std::vector<std::string>& clients) {
  auto env = environment();
  if (!env) return kExitSettings;
  int status = kExitOk;
  for (const auto& code : clients) {
    FoundClient found = find_client(code, *env, no_progress());
    if (!found.record) {
      std::cerr << "talvo-export: " << found.message << "\n";
      status = kExitClient;
      continue;
    }
    for (const auto& line : tree_lines(client_rows(*found.record, *env))) std::cout << line << "\n";
  }
  return status;
}

}  // namespace talvo::study
