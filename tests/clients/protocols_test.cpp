/*
 * Checks the lookups between class codes and names, and the table that supplies layout codes,
 * titles, stage file names and button texts. That table is shared state: the built-in one serves
 * until MakeLayoutLists gets a map with entries, which replaces it whole. Button texts are built
 * from the table, and LayoutCodeFromButton turns one back into its code.
 */
#include "clients/protocols.h"

#include <gtest/gtest.h>

#include "samples/install_tree.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::clients;

namespace {
// Resets the shared table on both sides of a test, so a loaded table neither reaches these tests
// nor outlives them.
class Layouts : public ::testing::Test {
 protected:
  void SetUp() override { ResetLayoutLists(); }
  void TearDown() override { ResetLayoutLists(); }
};
}  // namespace

TEST(Protocols, NamesAndCodes) {
  EXPECT_EQ(ProtocolName("AT"), "Alpha-Theta");
  EXPECT_EQ(ProtocolName("at"), std::nullopt);
  EXPECT_EQ(ProtocolName("_ALL_"), "BetaSMR,Alpha-Theta,Experimental");
  EXPECT_EQ(ProtocolCode("Experimental"), "EXP");
  EXPECT_EQ(ProtocolCode("experimental"), std::nullopt);
  EXPECT_EQ(ProtocolCode("_ALL_"), "SMR,AT,EXP");
}

TEST_F(Layouts, BuiltInTable) {
  EXPECT_EQ(GetLayoutCode(3), "8");
  EXPECT_EQ(GetLayoutCode(40), "5");
  // An index outside the table gives the first code instead of failing.
  EXPECT_EQ(GetLayoutCode(-1), "5");
  auto all = GetLayoutCode("ALL");
  ASSERT_EQ(all.size(), 19u);
  EXPECT_EQ(all.front(), "5");
  EXPECT_EQ(all.back(), "10r");
  EXPECT_EQ(stagefile_list()[8], "stages.14ab");
  EXPECT_EQ(GetLayoutTitle("6i"), "6-trace,inhibit (6i)");
  EXPECT_EQ(GetLayoutTitle("6i", true), "(6i) 6-trace,inhibit");
  EXPECT_EQ(GetLayoutTitle("99"), "5???");
  EXPECT_EQ(GetLayoutTitle("6I"), "5???");

  auto buttons = LayoutButtonTexts();
  EXPECT_TRUE(buttons[0].starts_with("(  5) 5-trace"));
  // The text has 13 characters, so 9 blanks fill its 22-character column and one more follows.
  EXPECT_EQ(buttons[8], "(14ab) 2-chan,screen" + std::string(22 - 13 + 1, ' '));
  EXPECT_EQ(LayoutCodeFromButton(buttons[8]), "14ab");
  EXPECT_EQ(LayoutCodeFromButton(buttons[0]), "5");
  EXPECT_EQ(LayoutCodeFromButton("(zz) nothing"), "5");
}

TEST_F(Layouts, LoadedTableReplacesTheBuiltIn) {
  MakeLayoutLists(std::nullopt);
  MakeLayoutLists(SettingsMap{});
  EXPECT_EQ(layout_list().size(), 19u);  // absent or empty: unchanged

  MakeLayoutLists(SettingsMap{
      {"7", "Seven"}, {"8", "Eight_trace"}, {"5", "Four_channel_view"}, {"6i", "Six"}, {"10c", "Ten"}});
  // The codes come back in neither the order written above nor a plain numeric one: 8 stands
  // before 7.
  EXPECT_EQ(GetLayoutCode("ALL"), (std::vector<std::string>{"5", "6i", "8", "7", "10c"}));
  EXPECT_EQ(layout_list()[0], "5 Four channel view");
  EXPECT_EQ(stagefile_list()[4], "stages.10c");
  auto buttons = LayoutButtonTexts();
  // "channel view" is the longest rest: every last column is 12 + 2 wide.
  EXPECT_EQ(buttons[0], "(  5) Four" + std::string(18, ' ') + " channel view  ");
  // The first underscore splits the title into two columns. "Eight" takes 17 blanks to reach 22,
  // and "trace" takes 9 to reach 14.
  EXPECT_EQ(buttons[2], "(  8) Eight" + std::string(17, ' ') + " trace" + std::string(9, ' '));
  EXPECT_EQ(buttons[3], "(  7) Seven" + std::string(17, ' ') + " " + std::string(14, ' '));
  EXPECT_EQ(GetLayoutTitle("5"), "Four (5)");
  EXPECT_EQ(GetLayoutTitle("5", true), "(5) Four channel view");
  EXPECT_EQ(GetLayoutTitle("14ab"), "5???");

  MakeLayoutLists(SettingsMap{{"abc", "A"}, {"10r", "B"}, {"8z", "C"}, {"6r", "D"}});
  EXPECT_EQ(GetLayoutCode("ALL"), (std::vector<std::string>{"6r", "8z", "10r", "abc"}));
  // The fallback is the first code of the loaded table, here 6r, and not a fixed 5.
  EXPECT_EQ(GetLayoutCode(99), "6r");
}

TEST_F(Layouts, ChoicesFollowTheStagesTemplates) {
  talvo::testing::TempDrives drives;
  samples::InstallTree tree;
  tree.add_stages_template("SMR", "14");
  tree.add_stages_template("SMR", "8");
  tree.add_stages_template("AT", "5");
  // Only layouts with a stages template for the class are offered. The templates were added as 14,
  // then 8, so getting 8 first shows that the table sets the order.
  auto smr = LayoutChoices("SMR", tree.edict());
  ASSERT_EQ(smr.size(), 2u);
  EXPECT_EQ(smr[0].code, "8");  // table order
  EXPECT_EQ(smr[1].code, "14");
  EXPECT_TRUE(smr[1].button.starts_with("( 14) 14-trace"));
  EXPECT_TRUE(LayoutChoices("EXP", tree.edict()).empty());
}
