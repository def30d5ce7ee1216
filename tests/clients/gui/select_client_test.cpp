/*
 * Operates the client list dialog through a hook that runs when the window is shown, while the
 * selecting call is still waiting for it, and then checks the record that call returns. The
 * fixture holds two clients with three protocol lines between them. The tests cover choosing by
 * mouse and keyboard, the ways to leave without a choice, preselection and the fixed geometry.
 * They also cover what happens when the files on disk have changed since the list was made, and
 * the list of clients found in archives.
 */
#include "clients/gui/select_client.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/client_list.h"
#include "clients/client_record.h"
#include "clients/gui/selection_dialog.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "support/qt_app.h"
#include "support/temp_drives.h"
#include "support/zip_maker.h"

using namespace talvo;
using namespace talvo::clients;
using namespace talvo::clients::gui;
using talvo::testing::make_root;
using talvo::testing::ShownHookGuard;

namespace {

constexpr const char* kAbcGuid = "8Q2M5T7K3W9R4X6V2N8P5J3H7C";

QListWidget* list_of(QWidget* w) { return w->findChild<QListWidget*>("clientList"); }

// Gives the first line with that beginning. Callers pass a code with a blank after it, "bob ", so
// that a longer code starting with bob would not match.
QListWidgetItem* line_starting(QWidget* w, const QString& start) {
  QListWidget* list = list_of(w);
  for (int i = 0; i < list->count(); ++i)
    if (list->item(i)->text().startsWith(start)) return list->item(i);
  ADD_FAILURE() << "no line starts with " << start.toStdString();
  return nullptr;
}

void click_line(QWidget* w, const QString& start) {
  QListWidgetItem* item = line_starting(w, start);
  // A failed ASSERT leaves only this helper; the calling hook carries on with its next statement.
  ASSERT_NE(item, nullptr);
  QListWidget* list = list_of(w);
  // The click goes to the viewport, which receives the mouse events of an item view and whose
  // coordinates visualItemRect uses.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
}

void press(QWidget* w, const char* name) {
  QTest::mouseClick(w->findChild<QPushButton*>(name), Qt::LeftButton);
}

// Takes a path as the suite writes it and reads the host file behind it, byte for byte. A file
// that cannot be opened gives an empty string, so a search in it finds nothing.
std::string slurp(const std::string& suite_path) {
  std::ifstream f(platform::host_path(suite_path), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// abc has stages for SMR and AT, bob for AT only. That makes two lines in the plain list and three
// in the protocol list.
class SelectClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.add_client("abc", "Alice Brown", kAbcGuid);
    tree_.add_client_stages("abc", "SMR", "8");
    tree_.add_client_stages("abc", "AT", "8");
    tree_.add_client("bob", "Bob Stone", "2C7H3J5P8N2V6X4R9W3K7T5M2Q");
    tree_.add_client_stages("bob", "AT", "8");
    edict_ = tree_.edict();
    root_ = make_root();
  }

  talvo::testing::TempDrives drives_;
  samples::InstallTree tree_;
  // The tests pass its address in the arguments, so it has to live as long as the calls.
  Edict edict_;
  std::unique_ptr<QWidget> root_;
};

}  // namespace

TEST_F(SelectClientTest, ExportCallListsPlainLinesAndReturnsTheChosenRecord) {
  SelectClientArgs args;
  args.edict = &edict_;
  args.title = "Export Study Client (1.4)";
  ShownHookGuard hook([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Export Study Client (1.4)");
    EXPECT_EQ(w->parentWidget(), root_.get());
    EXPECT_EQ(w->geometry(), QRect(0, 25, 800, 510));
    QListWidget* list = list_of(w);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), _makecname("abc", "Alice Brown"));
    // No line is chosen in advance here, because no previous client was given.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(list->font().family(), "Courier");
    click_line(w, "bob ");
    press(w, "ok");
  });
  auto record = SelectClient(root_.get(), args);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("client.clientid"), "bob");
  EXPECT_TRUE(record->contains("__filename"));
  // The protocol class is added to the record only when the list was asked for protocol lines.
  EXPECT_FALSE(record->contains("pcode"));
}

TEST_F(SelectClientTest, ProtocolLineChoosesItsClass) {
  SelectClientArgs args;
  args.protocol = true;
  args.edict = &edict_;
  ShownHookGuard hook([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Select client");
    EXPECT_EQ(list_of(w)->count(), 3);  // abc SMR, abc AT, bob AT
    // The class code takes five places before the client, "AT" and three blanks. This beginning
    // fits neither abc's SMR line nor bob's AT line.
    click_line(w, "AT   abc ");
    press(w, "ok");
  });
  auto record = SelectClient(root_.get(), args);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("client.clientid"), "abc");
  EXPECT_EQ(record->at("pcode"), "AT");
}

TEST_F(SelectClientTest, NoSelectionCancelAndCloseReturnNothing) {
  // Three ways to end without a client. The last two choose a line first, so it is the ending and
  // not a missing selection that makes the result empty.
  std::function<void(QWidget*)> endings[] = {
      [](QWidget* w) { press(w, "ok"); },
      [](QWidget* w) {
        click_line(w, "abc ");
        press(w, "cancel");
      },
      [](QWidget* w) {
        click_line(w, "abc ");
        w->close();
      },
  };
  for (auto& end : endings) {
    // A new hook for each ending; it is removed at the end of the pass, before the next one is
    // installed.
    ShownHookGuard hook(end);
    SelectClientArgs args;
    args.edict = &edict_;
    EXPECT_FALSE(SelectClient(root_.get(), args));
  }
}

TEST_F(SelectClientTest, DoubleClickChoosesAtOnce) {
  ShownHookGuard hook([&](QWidget* w) {
    QListWidget* list = list_of(w);
    // Worked out before the clicks, since the double click is expected to end the dialog. No
    // button is pressed in this test.
    const QPoint at = list->visualItemRect(line_starting(w, "abc ")).center();
    // An item view sees a double click as a press, then the double click.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  });
  SelectClientArgs args;
  args.edict = &edict_;
  auto record = SelectClient(root_.get(), args);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->at("client.clientid"), "abc");
}

TEST_F(SelectClientTest, TheListIsAnApplicationModalDialogOfTheRootWithNoLineCurrent) {
  ShownHookGuard hook([&](QWidget* w) {
    EXPECT_TRUE(qobject_cast<QDialog*>(w));
    EXPECT_EQ(w->windowType(), Qt::Dialog);  // the window manager keeps it above the root
    // The native window has to exist before its transient parent can be asked for.
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), root_->windowHandle());
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    // Without an active window there is no focus widget to compare.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    QListWidget* list = list_of(w);
    EXPECT_EQ(QApplication::focusWidget(), list);
    // Focus alone makes no line look chosen.
    EXPECT_EQ(list->currentRow(), -1);
    EXPECT_TRUE(list->selectedItems().isEmpty());
    press(w, "cancel");
  });
  SelectClientArgs args;
  args.edict = &edict_;
  EXPECT_FALSE(SelectClient(root_.get(), args));
}

TEST_F(SelectClientTest, KeyboardChoosesWithTheArrowsAndReturnAndEscapeCancels) {
  // Calls the general dialog with plain lines, so no client files matter to this test.
  const std::vector<std::string> lines = {"abc", "bob", "carl"};
  struct Case {
    std::vector<Qt::Key> keys;
    std::optional<std::string> button;
    std::vector<std::string> selected;
  } cases[] = {
      {{Qt::Key_Down, Qt::Key_Return}, "OK", {"abc"}},
      {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Enter}, "OK", {"bob"}},
      {{Qt::Key_Return}, "OK", {}},  // nothing chosen: OK without a line
      {{Qt::Key_Down, Qt::Key_Escape}, "Cancel", {}},
  };
  for (const Case& c : cases) {
    ShownHookGuard hook([&](QWidget* w) {
      ASSERT_TRUE(QTest::qWaitForWindowActive(w));
      // The focus widget is asked for again before each key, so the keys go where a user's would.
      for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
    });
    SelectionOutcome out = run_selection_dialog(root_.get(), "Keys", lines, std::nullopt, QFont());
    EXPECT_EQ(out.button, c.button) << c.keys.size();
    // The selection matters only after OK; what a cancelled dialog reports as selected is left
    // open.
    if (out.button == "OK") {
      EXPECT_EQ(out.selected, c.selected) << c.keys.size();
    }
  }
}

TEST_F(SelectClientTest, ARecordWithoutGuidGetsOneAndTheIndexIsRebuilt) {
  SelectClientArgs args;
  args.edict = &edict_;
  {
    // The braces end this hook before the second one is set. Cancelling is enough here, as the
    // index is built for showing the list.
    ShownHookGuard hook([&](QWidget* w) { press(w, "cancel"); });
    SelectClient(root_.get(), args);  // builds Clients.index
  }
  // A client whose record lost its GUID after the index was built.
  samples::write_suite_file(tree_.data_path() + "\\abc\\CLIENT.",
                            samples::client_record_text("abc", "Alice Brown"));
  ShownHookGuard hook([&](QWidget* w) {
    click_line(w, "abc ");
    press(w, "ok");
  });
  auto record = SelectClient(root_.get(), args);
  ASSERT_TRUE(record);
  ASSERT_TRUE(record->contains("client.xguid"));
  const std::string guid = record->at("client.xguid");
  EXPECT_EQ(guid.size(), 26u);
  // The new GUID must be in both files. Kept only in the returned record, the client would get a
  // different one next time.
  EXPECT_NE(slurp(tree_.data_path() + "\\abc\\CLIENT.").find(guid), std::string::npos);
  EXPECT_NE(slurp(tree_.data_path() + "\\Clients.index").find(guid), std::string::npos);
}

TEST_F(SelectClientTest, PreviousClientIsPreselected) {
  auto previous = ReadClientFile(tree_.data_path() + "\\abc\\CLIENT.");
  ASSERT_TRUE(previous);
  struct Case {
    bool protocol;
    std::string previous_protocol;
    QString expected;  // empty: no selection
  } cases[] = {
      {false, "", QString::fromStdString(_makecname("abc", "Alice Brown"))},
      {true, "AT", QString::fromStdString(_makecline("AT", _makecname("abc", "Alice Brown")))},
      {true, "EXP", QString()},  // no such line: no selection, no message
  };
  for (const Case& c : cases) {
    // A value no case expects. The third case expects an empty text, and a hook that never ran
    // must not pass for that.
    QString seen = "unset";
    ShownHookGuard hook([&](QWidget* w) {
      auto sel = list_of(w)->selectedItems();
      seen = sel.isEmpty() ? QString() : sel.front()->text();
      press(w, "cancel");
    });
    SelectClientArgs args;
    args.edict = &edict_;
    args.protocol = c.protocol;
    // Points into the record read above, which outlives the call.
    args.previous = &*previous;
    args.previous_protocol = c.previous_protocol;
    SelectClient(root_.get(), args);
    EXPECT_EQ(seen, c.expected) << c.previous_protocol;
  }
}

TEST_F(SelectClientTest, MovedOrResizedDialogSnapsBack) {
  ShownHookGuard hook([&](QWidget* w) {
    // The geometry is compared right after each change, with no wait between, so the dialog has to
    // snap back within the call itself.
    const QRect home = w->geometry();
    w->move(200, 300);
    EXPECT_EQ(w->geometry(), home);
    w->resize(300, 200);
    EXPECT_EQ(w->geometry(), home);
    w->setGeometry(5, 5, 640, 480);
    EXPECT_EQ(w->geometry(), home);
    press(w, "cancel");
  });
  SelectClientArgs args;
  args.edict = &edict_;
  SelectClient(root_.get(), args);
}

TEST_F(SelectClientTest, AClientGoneAfterTheListWasMadeBringsTheListBack) {
  int shown = 0;
  ShownHookGuard hook([&](QWidget* w) {
    ++shown;
    if (shown == 1) {
      click_line(w, "bob ");
      // Removed after the line was clicked and before OK, so the list still offers bob when his
      // record can no longer be read.
      std::filesystem::remove_all(platform::host_path(tree_.data_path() + "\\bob"));
      press(w, "ok");
    } else {
      EXPECT_EQ(list_of(w)->count(), 1);  // rebuilt without bob
      press(w, "cancel");
    }
  });
  SelectClientArgs args;
  args.edict = &edict_;
  EXPECT_FALSE(SelectClient(root_.get(), args));
  // The failed choice must reopen the list once, not return empty-handed; the second showing is
  // ended by Cancel.
  EXPECT_EQ(shown, 2);
}

TEST_F(SelectClientTest, ArchiveClientUnderItsOwnNameWithoutTrailingDot) {
  auto record = [](std::string code) {
    return "[client]\nclientid=" + code + "\nfullname=Ab Cd\nxguid=G1\n";
  };
  // The member sits in a folder named like the archive and is called CLIENT without the final dot,
  // and this must be accepted.
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(tree_.archives_path() + "\\abc.zip"),
                                       {{"abc/CLIENT", record("abc")}}));
  // Here the folder is "elsewhere" while the archive is other.zip, so this client must not be
  // listed although its record is complete. That leaves the one line counted below.
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(tree_.archives_path() + "\\other.zip"),
                                       {{"elsewhere/CLIENT.", record("other")}}));
  ShownHookGuard hook([&](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "Select client");
    ASSERT_EQ(list_of(w)->count(), 1);
    click_line(w, "abc ");
    press(w, "ok");
  });
  auto chosen = SelectArchiveClient(root_.get(), false, &edict_);
  ASSERT_TRUE(chosen);
  // Only the client ID comes back; the full name and xguid in the archived record are not passed
  // on.
  EXPECT_EQ(*chosen, (SettingsMap{{"client.clientid", "abc"}}));
}
