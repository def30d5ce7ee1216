#include "study/settings.h"

#include <gtest/gtest.h>

#include "export_fixture.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;

TEST(GetEnv, ReadsTheTwoFoldersAsThePathsFileGivesThem) {
  struct Case {
    const char* text;
    const char* data;  // nullptr: get_env gives nothing
    const char* exports;
  };
  const Case cases[] = {
      {"Client_info = C:\\Talvo\\Clients\r\nExportDir=c:/Talvo/Export\r\n", "C:\\Talvo\\Clients",
       "c:/Talvo/Export"},
      // A line without "=" is passed over; the earlier value stays.
      {"ExportDir=e:/x\nExportDir\nClient_info=d\n", "d", "e:/x"},
      // A line naming both keys sets only the client data folder.
      {"Client_info ExportDir = both\nExportDir=e\n", "both", "e"},
      // Commented-out lines count: the test is a plain substring test.
      {"Client_info=a\n# ExportDir=old\n", "a", "old"},
      {"Client_info=a\nExportDir=first\nExportDir = second\n", "a", "second"},
      {"Client_info=a\nExportDir=first\nExportDir = \n", nullptr, nullptr},
      {"Client_info =   c:/My Data/Clients  \nExportDir=e\n", "c:/My Data/Clients", "e"},
      {"client_info=a\nExportDir=e\n", nullptr, nullptr},  // case-sensitive
      {"Client_info=a\n", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    tt::ExportTree tree;
    tree.put("c:/talvo/Preferences/Settings/paths.nin", c.text);
    auto env = get_env();
    if (!c.data) {
      EXPECT_FALSE(env) << c.text;
      continue;
    }
    ASSERT_TRUE(env) << c.text;
    EXPECT_EQ(env->values.size(), 4u);
    EXPECT_EQ(*env->get("DATAPATH"), c.data);
    EXPECT_EQ(*env->get("EXPORTPATH"), c.exports);
    EXPECT_EQ(*env->get("PROGRAMPATH"), "c:/Talvo");
    EXPECT_EQ(*env->get("FIXFONT"), "Lucida Console 11");
  }
  tt::TempDrives empty;
  EXPECT_FALSE(get_env());
}

TEST(StudyName, KeepsTheReadersQuirkAndFallsBackToNone) {
  struct Case {
    const char* file;  // nullptr: no smoptns.nin
    const char* genpw;
  };
  const Case cases[] = {
      {"StudyName = Foo\n", "OOF"},
      {"StudyName=Foo\n", "OO"},  // the character after "=" is passed over
      {"x=1\nStudyName = Alpha beta \r\nStudyName = Other\n", "ATEB AHPLA"},
      {"StudyName=\nStudyName = Later\n", "ENON"},  // empty value; the lines after it are not read
      {"StudyName\n", "EMANYDUT"},                  // no "=": from the second character on
      {"Other = x\n", "ENON"},
      {nullptr, "ENON"},
      // Bytes: reversed byte by byte, only a-z upper-cased (here the UTF-8 of "é").
      {"StudyName = Caf\xc3\xa9 z\xe4\n",
       "\xe4Z \xa9\xc3"
       "FAC"},
  };
  for (const Case& c : cases) {
    tt::TempDrives drives;
    Edict env;
    env.values["PROGRAMPATH"] = "c:/Talvo";
    if (c.file) drives.write("c/Talvo/BIN/Settings/smoptns.nin", c.file);
    EXPECT_EQ(_genpw(env), c.genpw) << (c.file ? c.file : "(no file)");
  }
  // The readers derive the same key from the name as read.
  EXPECT_EQ(key_from_study("Caf\xc3\xa9 z\xe4", "q7x!"),
            "\xe4Z \xa9\xc3"
            "FACq7x!");
}

TEST(KeySuffix, ComesFromTheInstallSettingAndMustHoldALowerCaseLetter) {
  struct Case {
    const char* file;
    bool valid;
  };
  const Case cases[] = {
      {"KeySuffix = q7x!\n", true},   {"# c\nKeySuffix=ab12\n", true},
      {"KeySuffix = Q7X!\n", false},  {"KeySuffix = abc\n", false},
      {"KeySuffix = abcde\n", false}, {"[s]\nKeySuffix = q7x!\n", false},
      {"Other = q7x!\n", false},      {nullptr, false},
  };
  for (const Case& c : cases) {
    tt::TempDrives drives;
    Edict env;
    env.values["PROGRAMPATH"] = "c:/Talvo";
    if (c.file) drives.write("c/Talvo/BIN/Settings/studykey.nin", c.file);
    EXPECT_EQ(load_key_suffix(env).has_value(), c.valid) << (c.file ? c.file : "(no file)");
    EXPECT_EQ(key_suffix_error(env),
              "Export key suffix setting missing or invalid: c:/Talvo/BIN/Settings/studykey.nin");
  }
  EXPECT_FALSE(valid_key_suffix("ab\ncd"));
  EXPECT_EQ(export_key("OOF", "q7x!"), "OOFq7x!");
  EXPECT_EQ(decoy_key("OOFq7x!"), "OOFQ7X!");
}
