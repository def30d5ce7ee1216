/*
 * Checks the two choosers made of buttons, one for the protocol class and one for the screen
 * layout. Both return the short code behind the button pressed, or nothing when the dialog is
 * cancelled or closed. The layout chooser offers only layouts that have a template for the given
 * class, so those tests first add templates to an install tree. The layout lists live outside the
 * fixture and are reset after each of its tests.
 */
#include "clients/gui/protocol_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "clients/protocols.h"
#include "dialog_script.h"
#include "samples/install_tree.h"
#include "support/temp_drives.h"

namespace talvo::clients::gui {
namespace {

using testing::DialogScript;
using testing::press;

// Texts in the order findChildren yields the buttons, so a comparison covers their order as well
// as their wording.
QStringList button_texts(QDialog* d) {
  QStringList out;
  for (auto* b : d->findChildren<QPushButton*>()) out << b->text();
  return out;
}

TEST(SelectProtocol, ClassButtonsThenCancel) {
  auto root = testing::make_root();
  // One step for each of the four calls below, in the same order. The first is cancelled by button
  // and the last by closing the window, and both must give nullopt.
  DialogScript script({
      [](QDialog* d) {
        EXPECT_EQ(d->pos(), QPoint(0, 60));
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Choose protocol class for this client");
        EXPECT_EQ(button_texts(d), (QStringList{"BetaSMR", "Alpha-Theta", "Experimental", "Cancel"}));
        press(d, "Cancel");
      },
      [](QDialog* d) { press(d, "BetaSMR"); },
      [](QDialog* d) { press(d, "Experimental"); },
      [](QDialog* d) { d->close(); },
  });
  EXPECT_EQ(SelectProtocol(root.get(), kProtocolMessage, "Cancel"), std::nullopt);
  // The button says BetaSMR but the call returns the code SMR; likewise Experimental gives EXP.
  EXPECT_EQ(SelectProtocol(root.get(), kProtocolMessage, "Cancel"), "SMR");
  EXPECT_EQ(SelectProtocol(root.get(), "Which class?"), "EXP");
  EXPECT_EQ(SelectProtocol(root.get()), std::nullopt);
  EXPECT_EQ(script.titles(), std::vector<QString>(4, "Choosing protocol class"));
}

class LayoutSelection : public ::testing::Test {
 protected:
  // MakeLayoutLists replaces the lists for the whole program. Without the reset, a test run later
  // would find the two layouts loaded here and not the usual ones.
  void TearDown() override { ResetLayoutLists(); }
  testing::TempDrives drives;
  samples::InstallTree tree;
  std::unique_ptr<QWidget> root = testing::make_root();
};

TEST_F(LayoutSelection, OnlyLayoutsWithATemplateAreOfferedInTableOrder) {
  // 14 is added before 8, yet 8 has to come first below, so the order comes from the layout table.
  // The template for AT must not show up among those for SMR.
  tree.add_stages_template("SMR", "14");
  tree.add_stages_template("SMR", "8");
  tree.add_stages_template("AT", "5");
  DialogScript script({
      [](QDialog* d) {
        EXPECT_EQ(d->pos(), QPoint(50, 50));
        EXPECT_EQ(d->findChild<QLabel*>("message")->text(), "Select layout");
        auto buttons = d->findChildren<QPushButton*>();
        ASSERT_EQ(buttons.size(), 2);
        // The code is set right-aligned in three places, "(  8)" and "( 14)". Together with the
        // fixed-pitch font this keeps the columns of the stacked buttons in line.
        EXPECT_TRUE(buttons[0]->text().startsWith("(  8) 8-trace  "));
        EXPECT_TRUE(buttons[1]->text().startsWith("( 14) 14-trace "));
        EXPECT_EQ(buttons[0]->font().pointSize(), 12);
        EXPECT_TRUE(buttons[0]->font().fixedPitch());
        EXPECT_LT(buttons[0]->y(), buttons[1]->y());
        EXPECT_EQ(buttons[0]->x(), buttons[1]->x());
        QTest::mouseClick(buttons[1], Qt::LeftButton);
      },
      [](QDialog* d) {
        // Passing "Back" adds one button after the two layouts. The call without that argument
        // showed exactly two.
        EXPECT_EQ(button_texts(d).size(), 3);
        EXPECT_EQ(button_texts(d).back(), "Back");
        press(d, "Back");
      },
      [](QDialog* d) { d->close(); },
  });
  EXPECT_EQ(GetLayoutSelection(root.get(), "SMR", tree.edict()), "14");
  EXPECT_EQ(GetLayoutSelection(root.get(), "SMR", tree.edict(), "Back"), std::nullopt);
  EXPECT_EQ(GetLayoutSelection(root.get(), "SMR", tree.edict()), std::nullopt);
  EXPECT_EQ(script.titles(), std::vector<QString>(3, "Choose layout"));
}

TEST_F(LayoutSelection, LoadedLayoutWithSpacesIsChosenByItsCode) {
  // Replaces the usual lists with two layouts of the test's own.
  MakeLayoutLists(SettingsMap{{"8x", "Four_channel_view"}, {"5", "5-trace"}});
  tree.add_stages_template("EXP", "8x");
  DialogScript script({[](QDialog* d) {
    auto buttons = d->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    // Underscores in the title are shown as blanks. The first word, Four, is filled up with 18
    // blanks to 22 characters, and the rest follows. The call must still return the bare code
    // "8x", not a piece of this text.
    EXPECT_EQ(buttons[0]->text(), QString(" 8x) Four").prepend("(") + QString(18, ' ') + " channel view  ");
    QTest::mouseClick(buttons[0], Qt::LeftButton);
  }});
  EXPECT_EQ(GetLayoutSelection(root.get(), "EXP", tree.edict()), "8x");
}

TEST_F(LayoutSelection, NoTemplateGivesTheFirstLayoutWithoutADialog) {
  tree.add_stages_template("SMR", "8");
  // An empty script turns any dialog into a failure.
  DialogScript script({});
  ::testing::internal::CaptureStdout();
  // The template belongs to SMR, so AT has none. The answer is then the first layout of the table,
  // 5, and not nullopt, and the choice is printed to standard output since no dialog shows it.
  EXPECT_EQ(GetLayoutSelection(root.get(), "AT", tree.edict(), "Cancel"), "5");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("5 5-trace"), std::string::npos) << out;
  EXPECT_TRUE(script.titles().empty());
}

}  // namespace
}  // namespace talvo::clients::gui
