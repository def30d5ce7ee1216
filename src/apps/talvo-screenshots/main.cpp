// talvo-screenshots OUTDIR: writes a sample install tree below TALVO_DRIVES,
// drives the export's windows over it as an operator would, and saves
// screenshots of the root window with the client dialog, the session tree
// with marked rows, the busy window and the diagnostic window into OUTDIR.
#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <cstdio>
#include <iostream>
#include <string>

#include "clients/gui/select_client.h"
#include "clients/gui/selection_dialog.h"
#include "export/gui/operator_loop.h"
#include "export/settings.h"
#include "samples/study_suite.h"
#include "sessions/gui/selected_files.h"
#include "sessions/session_list.h"
#include "ui/busy_box.h"
#include "ui/diagnostics.h"
#include "ui/modal.h"

using namespace talvo;

namespace {

QString outdir;
bool all_saved = true;

// The whole screen where there is one (the windows as they stand, the root
// behind its dialogs), else the window alone.
void shoot(QWidget* w, const char* name) {
  for (int i = 0; i < 5; ++i) ui::update_display();
  QPixmap shot;
  QScreen* screen = QGuiApplication::primaryScreen();
  if (QGuiApplication::platformName() == "xcb" && screen) {
    shot = screen->grabWindow(0, 0, 0, 1024, 768);
  } else {
    shot = w->grab();
  }
  const QString path = outdir + "/" + name;
  if (!shot.save(path)) {
    std::cerr << "cannot save " << path.toStdString() << "\n";
    all_saved = false;
  } else {
    std::cout << path.toStdString() << "\n";
  }
}

void click(QWidget* w, const char* button) {
  if (auto* b = w->findChild<QPushButton*>(button)) b->click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 2) {
    std::cerr << "usage: talvo-screenshots OUTDIR (with TALVO_DRIVES set)\n";
    return 64;
  }
  outdir = QString::fromLocal8Bit(argv[1]);
  samples::StudySuite suite = samples::write_study_suite(2);
  std::optional<Edict> env = study::get_env();
  if (!env) {
    std::cerr << "the sample install settings cannot be read\n";
    return 4;
  }

  QWidget root;
  root.setWindowTitle(QString::fromLatin1(study::client_dialog_title()));
  root.setProperty("maxw", study::kRootWidth);
  root.setProperty("maxh", study::kRootHeight);
  root.setGeometry(0, 0, study::kRootWidth, study::kRootHeight);
  root.show();
  ui::update_display();

  // 1. The client dialog over the root, one line chosen.
  ui::set_shown_hook([](QWidget* w) {
    auto* list = w->findChild<QListWidget*>("clientList");
    if (list && list->count() > 0) list->setCurrentRow(0);
    shoot(w, "client-dialog.png");
    click(w, "ok");
  });
  clients::SelectClientArgs args;
  args.edict = &*env;
  args.title = study::client_dialog_title();
  std::optional<SettingsMap> client = clients::SelectClient(&root, args);
  if (!client) {
    std::cerr << "no client chosen\n";
    return 1;
  }

  // 2. The session tree with a marked group and a marked file.
  sessions::RowList rows =
      sessions::RawSumFilelist(*env->get("DATAPATH") + "/" + client->at("client.clientid"));
  ui::set_shown_hook([&rows](QWidget* w) {
    auto* canvas = w->findChild<sessions::SessionCanvas*>("sessionCanvas");
    sessions::clicker(canvas, rows, 0);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].header && i + 1 < rows.size()) {
        sessions::clicker(canvas, rows, i + 1);
        break;
      }
    }
    shoot(w, "session-tree.png");
    click(w, "ok");
  });
  sessions::SelectedFiles(&root, "Select Sessions", rows, clients::list_font(env->get("FIXFONT")));
  ui::set_shown_hook({});

  // 3. The busy window of the export, with a status line.
  {
    ui::BusyBox busy(&root, "Zipping up " + client->at("client.clientid") + " files");
    busy.newstatus(rows.size() > 1 ? rows[1].path : std::string("c:/Talvo/Clients"));
    shoot(busy.window(), "busy-window.png");
  }

  // 4. The diagnostic window with normal and error output.
  ui::Take_all(true);
  std::cout << "Exporting 2 clients\n";
  std::cerr << "client CD34: no sham counterpart, decoys used\n";
  if (QWidget* diag = ui::diag_window()) {
    diag->move(40, 40);
    shoot(diag, "diagnostic-window.png");
  }
  ui::Dbg_kill_topwin();
  ui::Goodbye();
  return all_saved ? 0 : 1;
}
