/*
 * Clicks the buttons of the clients window and checks the outcome line that tells the user how
 * each action ended. A click returns only when the dialogs it opened are over, so the script or
 * hook is set up first and the outcome can be read on the next line. The remaining checks cover
 * the window itself: it grows for a long message, and it stays open with inactive buttons while a
 * dialog runs.
 */
#include "clients/gui/clients_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QWindow>

#include "clients/client_record.h"
#include "dialog_script.h"
#include "samples/install_tree.h"
#include "support/temp_drives.h"

namespace talvo::clients::gui {
namespace {

using testing::DialogScript;
using testing::press;

// The four prompts of a new client "Neo", born 1/1/1990, male.
std::vector<DialogScript::Step> new_client_neo() {
  // Built anew on each call, so a test can append further steps to its own copy. The second step
  // accepts an empty full name.
  return {
      [](QDialog* d) {
        QTest::keyClicks(testing::entry(d), "Neo");
        press(d, "OK");
      },
      [](QDialog* d) { press(d, "OK"); },
      [](QDialog* d) {
        QTest::keyClicks(testing::entry(d), "1/1/1990");
        press(d, "OK");
      },
      [](QDialog* d) { press(d, "Male"); },
  };
}

// Object names of the window's buttons, as findChild looks them up, not the texts they show.
const char* const kButtons[] = {"newClient", "editClient", "protocolClass", "screenLayout"};

// The window is declared last because it is built from the tree's edict. It is therefore destroyed
// first, while the tree and the drives still exist.
class Window : public ::testing::Test {
 protected:
  void click(const char* name) { QTest::mouseClick(window->findChild<QPushButton*>(name), Qt::LeftButton); }
  QString outcome() const { return window->outcome()->text(); }

  testing::TempDrives drives;
  samples::InstallTree tree;
  std::unique_ptr<ClientsWindow> window = std::make_unique<ClientsWindow>(tree.edict());
};

TEST_F(Window, ScreenLayoutAsksForAClassThenALayoutAndShowsItsTitles) {
  tree.add_stages_template("AT", "6i");
  window->show();
  // One script serves three clicks: the first uses two steps, class and layout, and the other two
  // use one each. A layout dialog for BetaSMR would take the Cancel step meant for the third click
  // and upset the outcomes.
  DialogScript script({
      [](QDialog* d) { press(d, "Alpha-Theta"); },
      [](QDialog* d) { QTest::mouseClick(d->findChildren<QPushButton*>().front(), Qt::LeftButton); },
      [](QDialog* d) { press(d, "BetaSMR"); },  // no template: no layout dialog
      [](QDialog* d) { press(d, "Cancel"); },
  });
  click("screenLayout");
  // 6i is the only layout with a template for AT, so the first button of the layout dialog is that
  // one.
  EXPECT_EQ(outcome(), "Layout 6i for AT: (6i) 6-trace,inhibit / 6-trace,inhibit (6i)");
  click("screenLayout");
  EXPECT_EQ(outcome(), "Layout 5 for SMR: (5) 5-trace / 5-trace (5)");
  click("screenLayout");
  EXPECT_EQ(outcome(), "No protocol class chosen");
  EXPECT_TRUE(script.finished());
}

TEST_F(Window, NewClientAndProtocolClassReportTheirOutcome) {
  window->show();
  std::vector<DialogScript::Step> steps = new_client_neo();
  // The fifth step is for the second click; creating the client uses up the first four.
  steps.push_back([](QDialog* d) { press(d, "Experimental"); });
  DialogScript script(steps);
  click("newClient");
  EXPECT_EQ(outcome(), "Created client Neo");
  EXPECT_TRUE(GetClientFile(tree.data_path() + "\\Neo"));
  click("protocolClass");
  EXPECT_EQ(outcome(), "Protocol class EXP (Experimental)");
}

TEST_F(Window, AClientThatCannotBeCreatedSaysWhyAndTheWindowGrowsForIt) {
  // A file where the client's folder would go.
  samples::write_suite_file(tree.data_path() + "\\Neo", "not a folder");
  window->show();
  DialogScript script(new_client_neo());
  click("newClient");
  EXPECT_TRUE(script.finished());
  // Only the beginning is compared. The reason follows the last colon, and its wording is not
  // fixed here.
  EXPECT_TRUE(outcome().startsWith("No client created: client Neo could not be created in " +
                                   QString::fromStdString(tree.data_path()) + ": "))
      << outcome().toStdString();
  QLabel* label = window->outcome();
  // A label that wraps needs more height the narrower it is. It must get at least the height its
  // text needs at its present width, and the window at least what its whole layout needs.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_GE(window->height(), window->layout()->totalHeightForWidth(window->width()));
}

TEST_F(Window, WhileADialogRunsTheButtonsAreInactiveAndTheWindowStays) {
  window->show();
  int dialogs = 0;
  // A hook in place of a script, because the window has to be examined while the dialog is open.
  testing::ShownHookGuard guard([&](QWidget* w) {
    ++dialogs;
    EXPECT_EQ(w->windowModality(), Qt::ApplicationModal);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_EQ(w->windowHandle()->transientParent(), window->windowHandle());
    for (const char* name : kButtons)
      EXPECT_FALSE(window->findChild<QPushButton*>(name)->isEnabled()) << name;
    // A second press stacks nothing; closing the window mid-dialog is refused.
    if (dialogs == 1) window->findChild<QPushButton*>("protocolClass")->click();
    // close() returns false when the window refuses the close event.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    press(qobject_cast<QDialog*>(w), "Cancel");
  });
  click("protocolClass");
  // The nested press on protocolClass happened while the first dialog was open, so a count of 1
  // shows that it opened no second one.
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(outcome(), "No protocol class chosen");
  for (const char* name : kButtons) EXPECT_TRUE(window->findChild<QPushButton*>(name)->isEnabled()) << name;
  // The refusal lasts only as long as the dialog: the same call succeeds now.
  EXPECT_TRUE(window->close());
}

}  // namespace
}  // namespace talvo::clients::gui
