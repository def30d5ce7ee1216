/*
 * Checks the rules for what is typed into a client entry form: code names, dates, full name and
 * sex. Code names and dates are judged in two ways, more loosely while typing goes on and strictly
 * when the entry is accepted. A code name must have the right form and must be neither in the
 * client list nor a folder in the data folder, whatever its case.
 */
#include "clients/entry_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "samples/install_tree.h"
#include "support/temp_drives.h"

namespace talvo::clients {
namespace {

// Folder names are given in lower case, the form in which data_folder_names returns them.
TakenNames taken_of(std::vector<std::string> listed, std::set<std::string> folders = {}) {
  return TakenNames{std::move(listed), std::move(folders)};
}

// A name starts with a letter and goes on with letters, digits, "_" or "-", up to 31 characters.
// Blanks are not trimmed here, so "abc " fails.
TEST(CodeName, FormRules) {
  const std::string n31(31, 'a'), n32(32, 'a');
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"abcd", true},   {"ab_c-1", true}, {"Z", true},       {n31, true}, {"1abc", false},
      {"_abc", false},  {"a b", false},   {"a.b", false},    {"", false}, {n32, false},
      {"  abc", false}, {"abc ", false},  {"ab\xe9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(code_name_form_ok(c.text), c.ok) << "'" << c.text << "'";
}

TEST(CodeName, ExistingNameIsInvalidIgnoringCase) {
  // The first entry is a whole list line, from which the code before the blanks is taken. A longer
  // name such as "abcd" stays free beside "abc".
  auto taken = taken_of(existing_code_names({"ABC                              Ann", "smith"}));
  EXPECT_FALSE(check_code_name("abc", taken).valid);
  EXPECT_FALSE(check_code_name("ABC", taken).valid);
  EXPECT_TRUE(check_code_name("abcd", taken).valid);
  EXPECT_EQ(accept_code_name("aBc", taken), std::nullopt);
  EXPECT_EQ(accept_code_name("abcd", taken), "abcd");
}

// The check judges the text as it stands, while accepting trims the ends first. A blank inside
// stays and is refused, and blanks alone leave an empty name.
TEST(CodeName, LeadingBlanksShowInvalidYetOkTrims) {
  auto taken = taken_of({"zed"});
  EXPECT_FALSE(check_code_name("  abc", taken).valid);
  EXPECT_EQ(accept_code_name("  abc  ", taken), "abc");
  EXPECT_EQ(accept_code_name("  a b ", taken), std::nullopt);
  EXPECT_EQ(accept_code_name("   ", taken), std::nullopt);
}

TEST(CodeName, ScrollsToFirstNameAtOrAfterText) {
  auto taken = taken_of({"abc", "baker", "smart", "smith", "tom"});
  EXPECT_EQ(check_code_name("sm", taken).scroll_line, 2u);
  EXPECT_EQ(check_code_name("smi", taken).scroll_line, 3u);
  EXPECT_EQ(check_code_name("Sn", taken).scroll_line, 4u);
  EXPECT_EQ(check_code_name("a", taken).scroll_line, 0u);
  // Past every name: the last line.
  EXPECT_EQ(check_code_name("zz", taken).scroll_line, 4u);
  // Texts that fail the form rules do not scroll.
  EXPECT_EQ(check_code_name("s m", taken).scroll_line, std::nullopt);
  // An empty list has no last line to fall back on, so there is no line to scroll to.
  EXPECT_EQ(check_code_name("sm", taken_of({})).scroll_line, std::nullopt);
}

TEST(CodeName, FolderOutsideTheIndexIsTaken) {
  auto taken = taken_of({"abc"}, {"hidden1"});
  EXPECT_FALSE(check_code_name("Hidden1", taken).valid);
  EXPECT_EQ(accept_code_name("HIDDEN1", taken), std::nullopt);
}

TEST(CodeName, DataFolderNamesIncludeShamAndRecordlessFolders) {
  testing::TempDrives drives;
  samples::InstallTree tree;
  tree.add_client("Abc", "Ann Bee");
  tree.add_sham_client("0123456789ABCDEFGHJKLMNPQR", "Abc", "Ann Bee");
  tree.add_client_folder("Empty", std::nullopt);
  samples::write_suite_file(tree.data_path() + "\\loose.txt", "x");
  // Folders count with or without a client record, since either would clash with a new one. The
  // loose file does not, and names come back in lower case.
  EXPECT_EQ(data_folder_names(tree.edict()),
            (std::set<std::string>{"abc", "0123456789abcdefghjklmnpqr", "empty"}));
}

// The year 0 or 00 counts as 2000, which is why 2/29/00 is valid while 2/29/1900 is not. Blanks
// may stand around the date but not inside it, and a number too large to hold is refused instead
// of wrapping round.
TEST(Dates, Validity) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"2/29/2000", true},  {"12/31/99", true},   {"02/28/1900", true},
      {" 1/1/0 ", true},    {"2/29/00", true},    {"2/29/1900", false},
      {"2/29/51", false},   {"2/30/2000", false}, {"12/31", false},
      {"13/1/2000", false}, {"0/1/2000", false},  {"1/0/2000", false},
      {"1//2000", false},   {"1/1/2000/", false}, {"a/1/2000", false},
      {"1 /1/2000", false}, {"", false},          {"1/1/99999999999999999999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_date(c.text), c.valid) << "'" << c.text << "'";
}

TEST(Dates, EntryClassification) {
  EXPECT_EQ(classify_date_entry("2/29/2000"), DateEntry::valid);
  EXPECT_EQ(classify_date_entry("2/29/2000 "), DateEntry::valid);
  EXPECT_EQ(classify_date_entry(""), DateEntry::partial);
  EXPECT_EQ(classify_date_entry("12/"), DateEntry::partial);
  // An impossible date made of digits and slashes is still partial, because further editing can
  // mend it. A trailing blank is accepted after a full valid date but refused after "12/".
  EXPECT_EQ(classify_date_entry("2/30/2000"), DateEntry::partial);
  EXPECT_EQ(classify_date_entry("x"), DateEntry::refused);
  EXPECT_EQ(classify_date_entry("12/3x"), DateEntry::refused);
  EXPECT_EQ(classify_date_entry("12/ "), DateEntry::refused);
}

TEST(FullNameAndSex, ClipAndButtons) {
  // 63 characters are kept, and the rest is dropped without an error.
  EXPECT_EQ(clip_full_name(std::string(70, 'n')), std::string(63, 'n'));
  EXPECT_EQ(clip_full_name(""), "");
  EXPECT_EQ(sex_button_for("M"), "Male");
  EXPECT_EQ(sex_button_for("F"), "Female");
  // The codes are matched by exact case, so a lower-case "m" falls to the same button as a missing
  // value.
  EXPECT_EQ(sex_button_for("m"), "Unspecified");
  EXPECT_EQ(sex_button_for(std::nullopt), "Unspecified");
  EXPECT_EQ(sex_code_of("Female"), "F");
  EXPECT_EQ(sex_code_of("Unspecified"), "U");
}

}  // namespace
}  // namespace talvo::clients
