/*
 * Collects work through dialogs first and exports it afterwards: clients and their sessions go
 * into a queue, and cancelling the client dialog is what starts the writing. The environment
 * record and the key suffix are read once, before the first dialog, and serve the whole queue.
 * Outcomes of single clients reach the operator as text on standard error and do not change the
 * exit status.
 */
#include "study/gui/operator_loop.h"

#include <QApplication>
#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "clients/client_record.h"
#include "clients/gui/select_client.h"
#include "clients/gui/selection_dialog.h"
#include "sessions/gui/selected_files.h"
#include "sessions/session_list.h"
#include "study/archive_writer.h"
#include "ui/busy_box.h"
#include "ui/diagnostics.h"
#include "ui/failure_report.h"
#include "ui/modal.h"

namespace talvo::study::gui {

namespace {

struct Queued {
  SettingsMap client;
  sessions::RowList rows;
};

std::string text_of(const SettingsMap& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string zipping_text(const std::string& cid) {
  std::string text = "Zipping up " + cid + " files";
  return text;
}

// Each line is composed first and written in one piece: the diagnostic
// window logs every write as a record of its own. The writer's message
// already names the client.
void report(const std::string& cid, const ExportResult& r) {
  // Warnings are printed whatever the status; the message is added only when the export was
  // refused or abandoned.
  for (const auto& w : r.warnings) std::cerr << "client " + cid + ": " + w + "\n";
  if (r.status == ExportStatus::refused || r.status == ExportStatus::abandoned) std::cerr << r.message + "\n";
}

}  // namespace

std::string client_dialog_title() { return "Export Study Client " + std::string(VERSION); }

int main_loop(QWidget* root, RunMode mode, const LoadedCipher& cipher,
              const std::function<std::optional<Edict>()>& environment) {
  std::optional<Edict> env = environment();
  if (!env) return kStatusNothing;
  // Checked before any dialog, so nobody chooses clients for an export that
  // cannot run.
  std::optional<std::string> suffix = load_key_suffix(*env);
  if (!suffix) {
    std::cerr << key_suffix_error(*env) + "\n";
    return kStatusNothing;
  }

  const QFont tree_font = clients::gui::list_font(env->get("FIXFONT"));
  const std::string data = env->get("DATAPATH").value_or("");
  std::vector<Queued> queue;
  clients::gui::SelectClientArgs args;
  // Borrowed, not copied: `env` has to stay in place for as long as dialogs are opened with these
  // arguments.
  args.edict = &*env;
  args.title = client_dialog_title();
  // Cancelling the client dialog is the only way out. An unusable client id, a client without
  // sessions or a declined session dialog leads back to the client dialog with the queue
  // unchanged.
  for (;;) {
    std::optional<SettingsMap> client = clients::gui::SelectClient(root, args);
    if (!client) break;
    const std::string cid = text_of(*client, "client.clientid");
    // The id comes from a record and becomes a folder name under DATAPATH below, so it is checked
    // before the path is put together.
    if (!clients::is_safe_code_name(cid)) {
      std::cerr << "client record " + text_of(*client, kFilenameKey) + " names no usable client folder\n";
      continue;
    }
    sessions::RowList rows = sessions::RawSumFilelist(data + "/" + cid);
    if (rows.empty()) continue;
    if (sessions::gui::SelectedFiles(root, "Select Sessions", rows, tree_font))
      queue.push_back({std::move(*client), std::move(rows)});
  }
  if (queue.empty()) return kStatusNothing;

  ExportOptions options;
  // Plain function pointers into the library that `cipher` keeps loaded, so `cipher` must outlive
  // the exports below.
  options.encode = cipher.encode;
  options.encode_threadsafe = cipher.threadsafe;
  options.tag_key = cipher.tag_key;
  options.key_suffix = *suffix;
  options.script = mode == RunMode::script;
  for (const Queued& q : queue) {
    const std::string cid = text_of(q.client, "client.clientid");
    std::unique_ptr<ui::BusyBox> busy;
    // In script mode there is no box, and do_lst is handed a null pointer.
    if (mode == RunMode::installed) busy = std::make_unique<ui::BusyBox>(root, zipping_text(cid));
    ExportResult r = do_lst(q.rows, q.client, *env, busy.get(), options);
    if (busy) busy->destroy();
    report(cid, r);
  }
  // Means that the queue was worked through: a refused client still ends in 0, with its reason
  // printed by report.
  return kStatusDone;
}

int run_window_export(int argc, char** argv, RunMode mode, const LoadedCipher& cipher) {
  QApplication app(argc, argv);
  // Qt would otherwise quit the application once its last visible window closes, though exports
  // may still be due.
  QApplication::setQuitOnLastWindowClosed(false);
  ui::install_failure_handlers();
  // Comes before main_loop, whose refusals are written to standard error and belong in the
  // diagnostic window in installed mode.
  if (mode == RunMode::installed) ui::Take_all();

  int status = kStatusNothing;
  {
    // The block ends the root window's life before `app`, which has to exist for as long as there
    // are widgets.
    QWidget root;
    root.setObjectName("root");
    root.setWindowTitle(QString::fromLatin1(client_dialog_title()));
    root.setProperty("maxw", kRootWidth);
    root.setProperty("maxh", kRootHeight);
    root.resize(kRootWidth, kRootHeight);
    root.show();
    ui::update_display();
    status = main_loop(&root, mode, cipher);
    // The operator reads what the diagnostic window shows before the end.
    ui::Goodbye();
  }
  return status;
}

}  // namespace talvo::study::gui
