// talvo-screenshots OUTDIR: writes a sample install tree below TALVO_DRIVES,
// drives the export's windows over it as an operator would, and saves
// screenshots of the root window with the client dialog, the session tree
// with marked rows (and again after a click on the root, which must leave it
// in front), the busy window (also with a long code name and path) and the
// diagnostic window into OUTDIR. The click on the root is a real one, made
// with xdotool, so the window manager sees it.
#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsSimpleTextItem>
#include <QListWidget>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <cstdio>
#include <iostream>
#include <string>

#include "clients/gui/select_client.h"
#include "clients/gui/selection_dialog.h"
#include "samples/study_suite.h"
#include "sessions/gui/selected_files.h"
#include "sessions/session_list.h"
#include "study/gui/operator_loop.h"
#include "study/settings.h"
#include "ui/busy_box.h"
#include "ui/diagnostics.h"
#include "ui/modal.h"

using namespace talvo;

namespace {

QString outdir;
bool all_saved = true;

// The whole screen where there is one (the windows as they stand, the root
// behind its dialogs), else the window alone.
void settle(int ms);

void shoot(QWidget* w, const char* name) {
  // Under a window manager a window shows some time after show().
  QElapsedTimer waited;
  waited.start();
  while (w->windowHandle() && !w->windowHandle()->isExposed() && waited.elapsed() < 3000) settle(20);
  settle(300);
  QPixmap shot;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QString platform = QGuiApplication::platformName();
  if ((platform == "xcb" || platform == "windows") && screen) {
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

void settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    ui::update_display();
    QThread::msleep(10);
  }
}

// Clicks the root window where `dialog` does not cover it, through the X
// server, as the operator's mouse would.
void click_root_beside(QWidget* root, QWidget* dialog) {
  const QRect r = root->geometry();
  const QRect covered = dialog->frameGeometry();
  for (QPoint at : {QPoint(r.right() - 15, r.center().y()), QPoint(r.center().x(), r.bottom() - 10),
                    QPoint(r.left() + 15, r.bottom() - 10)}) {
    if (covered.contains(at)) continue;
    // TALVO_XDOTOOL names the program where it is not "xdotool" on the path.
    const QString xdotool = qEnvironmentVariable("TALVO_XDOTOOL", "xdotool");
    const int rc = QProcess::execute(
        xdotool, {"mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    if (rc == -2 && QGuiApplication::platformName() == "windows") {
      // A Windows program under Wine starts the Unix xdotool but cannot wait
      // for it: the click happens, its exit status is not known.
      std::cerr << "xdotool started; under Wine its exit status is not known\n";
    } else if (rc != 0) {
      std::cerr << "xdotool failed (" << rc << "): no click on the root\n";
      all_saved = false;
    }
    settle(500);
    return;
  }
  std::cerr << "the dialog covers the whole root: no click on the root\n";
  all_saved = false;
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
  root.setWindowTitle(QString::fromLatin1(study::gui::client_dialog_title()));
  root.setProperty("maxw", study::gui::kRootWidth);
  root.setProperty("maxh", study::gui::kRootHeight);
  root.setGeometry(0, 0, study::gui::kRootWidth, study::gui::kRootHeight);
  root.show();
  ui::update_display();

  // 1. The client dialog over the root, one line chosen.
  ui::set_shown_hook([](QWidget* w) {
    auto* list = w->findChild<QListWidget*>("clientList");
    if (list && list->count() > 0) list->setCurrentRow(0);
    shoot(w, "client-dialog.png");
    click(w, "ok");
  });
  clients::gui::SelectClientArgs args;
  args.edict = &*env;
  args.title = study::gui::client_dialog_title();
  std::optional<SettingsMap> client = clients::gui::SelectClient(&root, args);
  if (!client) {
    std::cerr << "no client chosen\n";
    return 1;
  }

  // 2. The session tree with a marked group and a marked file.
  sessions::RowList rows =
      sessions::RawSumFilelist(*env->get("DATAPATH") + "/" + client->at("client.clientid"));
  ui::set_shown_hook([&rows](QWidget* w) {
    auto* canvas = w->findChild<sessions::gui::SessionCanvas*>("sessionCanvas");
    sessions::gui::clicker(canvas, rows, 0);
    for (std::size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].header && i + 1 < rows.size()) {
        sessions::gui::clicker(canvas, rows, i + 1);
        break;
      }
    }
    shoot(w, "session-tree.png");
    click_root_beside(w->parentWidget(), w);
    shoot(w, "session-tree-after-root-click.png");
    click(w, "ok");
  });
  sessions::gui::SelectedFiles(&root, "Select Sessions", rows, clients::gui::list_font(env->get("FIXFONT")));
  ui::set_shown_hook({});

  // 3. The busy window of the export, with a status line.
  {
    ui::BusyBox busy(&root, "Zipping up " + client->at("client.clientid") + " files");
    busy.newstatus(rows.size() > 1 ? rows[1].path : std::string("c:/Talvo/Clients"));
    shoot(busy.window(), "busy-window.png");
  }
  {
    const std::string code = "Northern_Regional_Clinic_041977";  // 31 characters, the longest code name
    ui::BusyBox busy(&root, "Zipping up " + code + " files");
    busy.newstatus(
        "d:\\Study data\\Site 04 - Northern regional clinic\\EEG neurofeedback archive 2019-2024\\Clients\\" +
        code + "\\SMR\\" + code + " 2024-01-05 10.30 session 12.raw");
    shoot(busy.window(), "busy-window-long-path.png");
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
