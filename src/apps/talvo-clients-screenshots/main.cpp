// Shows each dialog of the client registry on a sample install tree, in the
// state worth seeing (an invalid entry on its pink background), and saves a
// picture of it: talvo-clients-screenshots <output folder>. Under X and on
// Windows the picture is taken from the screen, with the window's frame.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>

#include "clients/gui/client_editing.h"
#include "clients/gui/protocol_dialogs.h"
#include "platform/environment.h"
#include "samples/install_tree.h"
#include "ui/modal.h"

namespace {

using Step = std::function<void(QDialog*)>;

QString g_out;
int g_saved = 0;

// The dialog as the screen shows it, with the window manager's frame where
// there is a screen; else the dialog alone.
QPixmap picture(QDialog* d) {
  // A window shows some time after show(), later under Wine than under X.
  QElapsedTimer waited;
  waited.start();
  while (d->windowHandle() && !d->windowHandle()->isExposed() && waited.elapsed() < 3000) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QThread::msleep(10);
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  const QString platform = QGuiApplication::platformName();
  if ((platform != "xcb" && platform != "windows") || !screen) return d->grab();
  // Within the screen: a dialog at its left edge has its frame margin off
  // screen, and Windows (under Wine too) gives black for a rectangle that
  // leaves the screen.
  const QRect frame = d->frameGeometry().adjusted(-4, -4, 4, 4).intersected(screen->geometry());
  return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
}

void save(QDialog* d, const char* name) {
  const QString file = g_out + "/" + name + ".png";
  if (picture(d).save(file)) {
    ++g_saved;
    std::cout << file.toStdString() << "\n";
  } else {
    std::cerr << "cannot write " << file.toStdString() << "\n";
  }
}

QPushButton* button(QDialog* d, const char* name) { return d->findChild<QPushButton*>(name); }
QLineEdit* entry(QDialog* d) { return d->findChild<QLineEdit*>("entry"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: talvo-clients-screenshots <output folder>\n";
    return 64;
  }
  QApplication app(argc, argv);
  g_out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(g_out);

  // A scratch drive tree of its own.
  QTemporaryDir scratch_dir(QDir::tempPath() + "/talvo-shots-XXXXXX");
  scratch_dir.setAutoRemove(false);  // removed below, after the registry is done with it
  if (!scratch_dir.isValid()) return 1;
  const std::string scratch = QFile::encodeName(scratch_dir.path()).toStdString();
  if (!talvo::platform::set_environment("TALVO_DRIVES", scratch)) return 1;

  talvo::samples::InstallTree tree;
  const char* clients[][2] = {{"ABC", "Ann Bee"},     {"baker", "Bob Baker"},     {"Carter", "Cy Carter"},
                              {"dunn", "Di Dunn"},    {"Evans", "Eve Evans"},     {"smart", "Sam Smart"},
                              {"smith", "Sue Smith"}, {"tomkins", "Tom Tomkins"}, {"walker", "Wes Walker"}};
  for (const auto& [code, name] : clients) tree.add_client(code, name);
  for (const char* layout : {"5", "6i", "8", "14", "14ab", "10c"}) tree.add_stages_template("SMR", layout);

  std::deque<Step> steps = {
      [](QDialog* d) {
        QTest::keyClicks(entry(d), "smith");
        save(d, "create-client");
        d->reject();
      },
      [](QDialog* d) {
        QTest::keyClicks(entry(d), "2/30/2000");
        save(d, "date-of-birth");
        d->reject();
      },
      [](QDialog* d) {
        save(d, "biological-sex");
        d->reject();
      },
      [](QDialog* d) {
        save(d, "select-protocol");
        d->reject();
      },
      [](QDialog* d) {
        save(d, "layout-selection");
        d->reject();
      },
  };
  talvo::ui::set_shown_hook([&steps](QWidget* w) {
    auto* d = qobject_cast<QDialog*>(w);
    if (!d || steps.empty()) {
      w->close();
      return;
    }
    Step step = std::move(steps.front());
    steps.pop_front();
    step(d);
  });

  QWidget root;
  root.setProperty("maxw", 800);
  root.setProperty("maxh", 600);
  root.resize(800, 600);
  root.show();
  talvo::clients::gui::CreateNewClient(&root, tree.edict());
  // The date and sex dialogs come after a full name; show them on their own.
  steps.push_front([](QDialog* d) { button(d, "OK")->click(); });
  talvo::clients::gui::_getfulldob(&root, "newclient", "New Client");
  steps.push_front([](QDialog* d) {
    QTest::keyClicks(entry(d), "12/31/99");
    button(d, "OK")->click();
  });
  steps.push_front([](QDialog* d) { button(d, "OK")->click(); });
  talvo::clients::gui::_getfulldob(&root, "newclient", "New Client", std::nullopt, "F");
  talvo::clients::gui::SelectProtocol(&root, talvo::clients::gui::kProtocolMessage, "Cancel");
  talvo::clients::gui::GetLayoutSelection(&root, "SMR", tree.edict(), "Cancel");

  talvo::ui::set_shown_hook({});
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return g_saved == 5 ? 0 : 1;
}
