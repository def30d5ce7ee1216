/*
 * Checks how client names are masked for display, how birthdays are shortened, and how list lines
 * are laid out and compared. A masking mode is either passed in or, when left out, taken from the
 * record last given to SetEdict, which is state shared by the whole process.
 */
#include <gtest/gtest.h>

#include "clients/client_list.h"
#include "clients/client_record.h"

using namespace talvo::clients;

TEST(Masking, ModesAndBlanks) {
  // A masked word keeps its first character and gets one star for each other, so "Cde" becomes
  // "C**". Two blanks in a row enclose an empty word, which is why both survive in the result.
  // Mode F also leaves the first word whole.
  struct Case {
    const char* name;
    const char* mode;
    const char* shown;
  } cases[] = {
      {"Ab Cde  Fghi", "*", "A* C** F***"},
      {"Ab Cde  Fghi", "F", "Ab C** F***"},
      {"Ab Cde  Fghi", "Fx", "Ab C** F***"},  // only the first character counts
      {"Ab Cde  Fghi", "All", "Ab Cde  Fghi"},
      {"Ab Cde  Fghi", "G", "GUID26"},
      {"Ab Cde  Fghi", "", "Ab Cde  Fghi"},  // an empty mode means All
      {"Ab Cde", "a", "A* C**"},             // letter case counts
      {" Ab ", "*", " A* "},                 // blanks at the ends leave empty words
      {" Ab", "F", " A*"},                   // the empty first word takes the kept place
      {"", "*", ""},
      {"", "F", ""},
      {"", "A", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HIPAAstring(c.name, "GUID26", c.mode), c.shown) << c.name << " / " << c.mode;
}

TEST(Masking, WithoutModeTakesHipTitleOfTheStoredRecord) {
  talvo::Edict e;
  e.values["DATAPATH"] = "c:/d";
  SetEdict(e);
  EXPECT_EQ(HIPAAstring("Ab Cd", "G1"), "Ab Cd");  // no SETTINGS map: All
  e.settings = talvo::SettingsMap{{"HipTitle", "F"}};
  SetEdict(e);
  EXPECT_EQ(HIPAAstring("Ab Cd", "G1"), "Ab C*");
  EXPECT_EQ(list_masking_mode(e), "All");  // lists read HipSelect, not HipTitle
  // An empty record brings back the default of showing names in full, and keeps the F mode from
  // reaching later tests.
  SetEdict(talvo::Edict{});
  EXPECT_EQ(HIPAAstring("Ab Cd", "G1"), "Ab Cd");
}

TEST(Masking, HipaaOfRecords) {
  EXPECT_EQ(HIPAA({{"client.fullname", "Ab Cd"}, {"client.xguid", "X1"}}, "G"), "X1");
  EXPECT_EQ(HIPAA({{"client.fullname", "Ab Cd"}}, "G"), "UnknownGuid");
  EXPECT_EQ(HIPAA({{"client.xguid", "X1"}}, "A"), "");  // no full name
}

// Month 0 gives "Unk", while 13 and -1 give an empty text. The year may be absent or unreadable,
// but the day must be a whole number: "3/4x" fails.
TEST(Birthday, Texts) {
  struct Case {
    std::optional<std::string_view> in;
    const char* out;
  } cases[] = {
      {"12/25", "Dec 25"}, {"03/07/1962", "Mar 7"},
      {"0/15", "Unk 15"},  {" 3 / 07 /x", "Mar 7"},
      {"13/1/2000", ""},   {"-1/3", ""},
      {"abc", ""},         {"", ""},
      {std::nullopt, ""},  {"3/", ""},
      {"x/3", ""},         {"3/4x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(birthday(c.in), c.out) << c.in.value_or("(absent)");
}

TEST(ListLines, ColumnsAndOrder) {
  const std::string c31(31, 'a'), c32(32, 'b'), c33(33, 'c');
  // The code name is padded to 32 characters and one blank follows, so 31 characters get two
  // blanks and 32 get one.
  EXPECT_EQ(_makecname(c31, "Name"), c31 + "  Name");
  EXPECT_EQ(_makecname(c32, "Name"), c32 + " Name");
  EXPECT_EQ(_makecname(c33, "Name"), c33 + " Name");  // never cut
  EXPECT_EQ(_makecline("SMR", "x"), "SMR  x");
  EXPECT_EQ(_makecline("AT", "x"), "AT   x");
  EXPECT_EQ(_makecline("EXPX", "x"), "EXP  x");
  EXPECT_EQ(_igsort("abc", "ABD"), -1);
  EXPECT_EQ(_igsort("ABC", "abc"), 0);
  EXPECT_EQ(_igsort("b", "A"), 1);
  EXPECT_EQ(_igsort("_x", "Ax"), -1);  // lower-cased: "_" before "a" (upper-cased it would follow "A")
}
