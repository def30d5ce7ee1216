/*
 * Drives the export's main loop the way an operator would, with mouse clicks in its real dialogs.
 * Each test gives a list of steps, one per dialog expected, and run hands every dialog shown to
 * the next step. The tests then compare the exit status and the names in the export folder. In
 * these cases the status is 0 once a session selection was confirmed with ok, even if no archive
 * came of it, and 4 otherwise.
 */
#include "study/gui/operator_loop.h"

#include <gtest/gtest.h>

#include <QGraphicsSimpleTextItem>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/paths.h"
#include "samples/install_tree.h"
#include "samples/study_suite.h"
#include "sessions/gui/selected_files.h"
#include "support/qt_app.h"
#include "support/temp_drives.h"
#include "ui/diagnostics.h"
#include "ui/text.h"

using namespace talvo;
using talvo::testing::make_root;
using talvo::testing::ShownHookGuard;
namespace fs = std::filesystem;

namespace {

// The tests look at the archives' names, not at their cipher.
int plain_encode(const char*, unsigned char*, int) { return 0; }

// The encoder returns 0 and leaves the buffer as it was; the other fields keep their defaults.
study::LoadedCipher plain_cipher() {
  study::LoadedCipher c;
  c.encode = &plain_encode;
  return c;
}

void press(QWidget* w, const char* name) {
  QTest::mouseClick(w->findChild<QPushButton*>(name), Qt::LeftButton);
}

void choose_client(QWidget* w, const QString& code) {
  auto* list = w->findChild<QListWidget*>("clientList");
  for (int i = 0; i < list->count(); ++i) {
    // The space after the code keeps a short code from matching a longer one: "AB1 " does not fit
    // a line that starts with "AB12 ".
    if (list->item(i)->text().startsWith(code + " ")) {
      // An item view gets its mouse events through the viewport, and visualItemRect is in viewport
      // coordinates, so the click has to go there and not to the list itself.
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(i)).center());
      press(w, "ok");
      return;
    }
  }
  ADD_FAILURE() << "no line for " << code.toStdString();
}

void click_row(QWidget* w, std::size_t i) {
  auto* canvas = w->findChild<sessions::gui::SessionCanvas*>("sessionCanvas");
  auto* item = canvas->tagged(sessions::gui::item_tag(i));
  // The item's rectangle is in scene coordinates; mapFromScene turns its centre into the viewport
  // position that the click needs.
  QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {},
                    canvas->mapFromScene(item->sceneBoundingRect().center()));
}

// The operator's part, one step per dialog shown: what to do in it.
using Step = std::function<void(QWidget*)>;

class OperatorLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    suite_ = samples::write_study_suite(2);
    root_ = make_root();
  }

  // Runs the main loop to its end under the hook and returns its status. A dialog too many fails
  // inside the hook, a dialog too few in the count afterwards, so the step list must match the
  // dialogs exactly.
  int run(std::vector<Step> steps, study::RunMode mode = study::RunMode::script) {
    std::size_t next = 0;
    ShownHookGuard hook([&](QWidget* w) {
      ASSERT_LT(next, steps.size()) << "unexpected dialog " << w->windowTitle().toStdString();
      // The index moves on before the step's body runs, so a dialog that opens while a step is
      // still at work gets the following step.
      steps[next++](w);
    });
    int status = study::gui::main_loop(root_.get(), mode, plain_cipher());
    EXPECT_EQ(next, steps.size()) << "dialogs shown";
    return status;
  }

  std::vector<std::string> archives() const {
    std::vector<std::string> names;
    fs::path folder = platform::host_path(suite_.exports);
    // The folder may not exist when nothing was exported, and directory_iterator would throw on
    // it; that case gives an empty list.
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first, so the drives are there before SetUp writes the suite and go away only after
  // the root widget.
  talvo::testing::TempDrives drives_;
  samples::StudySuite suite_;
  std::unique_ptr<QWidget> root_;
};

Step client(const char* code) {
  // Only the pointer is captured, so the text must live until the step runs; string literals do.
  return [code](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Export Study Client (1.4)");
    choose_client(w, code);
  };
}
Step mark_first_group_and_ok() {
  return [](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Select Sessions");
    click_row(w, 0);
    press(w, "ok");
  };
}
const Step cancel = [](QWidget* w) { press(w, "cancel"); };

}  // namespace

// The client dialog comes back after each export, so the fifth step has to cancel it. The names
// are sorted, '0' before 's', which says nothing about which archive was made first.
TEST_F(OperatorLoop, SameClientTwiceGivesTwoArchives) {
  int status =
      run({client("AB12"), mark_first_group_and_ok(), client("AB12"), mark_first_group_and_ok(), cancel},
          study::RunMode::installed);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(archives(), (std::vector<std::string>{"AB12_0sece.zip", "AB12_sece.zip"}));
}

TEST_F(OperatorLoop, CancellingTheFirstDialogEndsWithStatus4) {
  EXPECT_EQ(run({cancel}), 4);
  EXPECT_TRUE(archives().empty());
}

TEST_F(OperatorLoop, ConfirmedWithoutMarksGivesNoArchiveAndStatus0) {
  int status = run({client("CD34"), [](QWidget* w) { press(w, "ok"); }, cancel});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(archives().empty());
}

TEST_F(OperatorLoop, QuitDropsTheClientAndAClientWithoutSessionsBringsTheDialogBack) {
  samples::InstallTree tree;  // the same program folder
  tree.add_client("ZZ99", "Zed Zero");
  // ZZ99 shows no session dialog, so the next step is already for the client dialog, and its title
  // check proves that.
  int status = run({client("ZZ99"),  // no protocol folder: straight back to the client dialog
                    client("CD34"),
                    [](QWidget* w) {
                      click_row(w, 0);
                      press(w, "quit");
                    },
                    cancel});
  EXPECT_EQ(status, 4);
  EXPECT_TRUE(archives().empty());
}

TEST_F(OperatorLoop, AFailedExportIsOneLineInTheWindowAndOneRecordInTheErrorLog) {
  const fs::path talvo = drives_.drive('c') / "Talvo";
  fs::create_directories(talvo);
  // Has to come before the run, so that the export's message lands in the window read below.
  ui::Take_all();
  const fs::path ab12 = platform::host_path(suite_.data + "/AB12");
  int status = run({client("AB12"),
                    [&](QWidget* w) {
                      click_row(w, 0);
                      // The marked files go away before the export reads them.
                      for (const char* group : {"SMR", "AT"})
                        for (const auto& e : fs::directory_iterator(ab12 / group)) fs::remove(e.path());
                      press(w, "ok");
                    },
                    cancel},
                   study::RunMode::installed);
  // The text is read before the window is taken down.
  const std::string window = ui::bytes(ui::diag_text());
  ui::Dbg_kill_topwin();  // so restoring does not wait for an operator
  ui::Goodbye();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(archives().empty());
  EXPECT_TRUE(window.starts_with("*client AB12: archive abandoned: cannot read ")) << window;
  EXPECT_EQ(std::count(window.begin(), window.end(), '\n'), 1) << window;
  std::ifstream f(talvo / "ERRORLOG.txt", std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string banner = std::string(22, '*');
  // Equal first and last positions rule out a second banner; the next check shows that the record
  // is there at all.
  EXPECT_EQ(log.find(banner), log.rfind(banner)) << log;  // one record
  // Drops the leading '*' and the final line feed: "*ab\n" has 4 characters, and substr(1, 2)
  // leaves "ab". The log holds the same text on a line of its own.
  EXPECT_NE(log.find("\r\n" + window.substr(1, window.size() - 2) + "\r\n"), std::string::npos) << log;
}

TEST_F(OperatorLoop, MissingSettingsOrKeySuffixEndWithStatus4BeforeAnyDialog) {
  fs::remove(platform::host_path(suite_.program + "/BIN/Settings/studykey.nin"));
  // With no steps given, any dialog shown is a failure.
  EXPECT_EQ(run({}), 4);
  EXPECT_EQ(study::gui::main_loop(root_.get(), study::RunMode::script, plain_cipher(),
                                  [] { return std::optional<Edict>(); }),
            4);
}
