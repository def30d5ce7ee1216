/*
 * Feeds settings text to the reader and checks the resulting map, or the kind of failure and the
 * lines it names. A table of small texts covers the syntax through one parameterised test, and
 * separate tests cover reading from files, the reader for options without a section, and the
 * grouping and ordering of keys. Keys in the map are the section and option in lower case joined
 * by a dot, and references in values are already resolved. A failed read returns no map and fills
 * the error object, except in the single-section reader, which returns the map it was given.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "settings/settings_file.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::settings;
using Kind = ConfigError::Kind;

namespace {

// One row of the table. When failure is set, expected is not looked at and stays empty.
struct ReadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  SettingsMap expected;  // the whole map, when the read succeeds
  Kind failure = Kind::none;
};

// GoogleTest finds this by argument type, so it must stay in the namespace of ReadCase. Without it
// a failing case would be printed as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadSyntax : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadSyntax, ReadsOrFailsAsTheRulesSay) {
  const ReadCase& c = GetParam();
  ConfigError why;
  const auto map = LoadConfigString(c.text, {}, &why);
  if (c.failure == Kind::none) {
    // The assertion must stop the test here, because the next line dereferences the map.
    ASSERT_TRUE(map) << why.message;
    EXPECT_EQ(*map, c.expected);
  } else {
    EXPECT_FALSE(map);
    EXPECT_EQ(why.kind, c.failure) << why.message;
  }
}

// chain(2) gives a0 = %(a1)s, a1 = %(a2)s and a2 = end, so resolving a0 takes two steps.
std::string chain(int links) {
  // a0 refers to a1, ..., a(links-1) to a(links), which is "end".
  std::string text = "[s]\n";
  for (int i = 0; i < links; ++i) text += "a" + std::to_string(i) + " = %(a" + std::to_string(i + 1) + ")s\n";
  return text + "a" + std::to_string(links) + " = end\n";
}

SettingsMap chain_map(int links) {
  SettingsMap m;
  // The bound is inclusive: a chain with n links has n + 1 options, and each one resolves to
  // "end".
  for (int i = 0; i <= links; ++i) m["s.a" + std::to_string(i)] = "end";
  return m;
}

// Some cases need working out. "%%" shrinks to "%" only in a value that also holds a real
// reference, so pct keeps "100%%" while mix becomes "50% of C:\T\x". Ten links resolve and eleven
// fail. In the exploding case a is only eight links deep, within that limit, but would grow to 8^8
// copies of 40 characters, about 671 million, so the length has to be bounded apart from the
// depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSyntax,
    ::testing::Values(
        ReadCase{"empty_text", "", {}},
        ReadCase{"rem_in_first_column_is_a_comment",
                 "REM note\nrem\n[s]\nRem note\na = 1\nREM note\n",
                 {{"s.a", "1"}}},
        // Only a first word of exactly "rem" makes a comment: "rem: note" is
        // the option rem (docs/settings-files.md tells why).
        ReadCase{"rem_colon_note_reads_as_option_rem_not_as_a_comment",
                 "[s]\nrem: note\nremark = x\n",
                 {{"s.rem", "note"}, {"s.remark", "x"}}},
        ReadCase{"rem_colon_note_before_any_header_is_an_option_out_of_place",
                 "rem: note\n[s]\n",
                 {},
                 Kind::missing_section_header},
        ReadCase{
            "rem_after_blank_continues_an_open_option", "[s]\na = 1\n REM note\n", {{"s.a", "1\nREM note"}}},
        ReadCase{"rem_after_blank_without_open_option", "[s]\n REM note\n", {}, Kind::parse_errors},
        ReadCase{"rem_after_blank_before_any_header", " REM note\n[s]\n", {}, Kind::missing_section_header},
        ReadCase{"comments_with_hash_semicolon_and_blank_lines", "# c\n; c\n\n \t\n[s]\n#a=1\n;b=2\n", {}},
        ReadCase{"end_of_line_comments",
                 "[s]\npath=C:\\dir ;old\nb=a;b\nc=a;b ;c\nd = ;x\ne=x\t;y\nf=;x\n",
                 {{"s.path", "C:\\dir"},
                  {"s.b", "a;b"},
                  {"s.c", "a;b ;c"},
                  {"s.d", ""},
                  {"s.e", "x"},
                  {"s.f", ";x"}}},
        ReadCase{"separators_and_letter_case",
                 "[s]\nOne = v\ntwo:v\nthree\t=\tv w \nONE=w\nfour:=x\n",
                 {{"s.one", "w"}, {"s.two", "v"}, {"s.three", "v w"}, {"s.four", "=x"}}},
        ReadCase{"two_double_quotes_read_as_empty",
                 "[s]\ne = \"\"\nf = \"\"\"\ng = \" \"\n",
                 {{"s.e", ""}, {"s.f", "\"\"\""}, {"s.g", "\" \""}}},
        ReadCase{"continuation_lines_survive_comments",
                 "[s]\na = first\n  second  \n# note\n\tthird\n\n b\nc=\n d\n",
                 {{"s.a", "first\nsecond\nthird\nb"}, {"s.c", "d"}}},
        ReadCase{"header_closes_the_open_option", "[s]\na = 1\n[t]\n b\n", {}, Kind::parse_errors},
        ReadCase{"carriage_returns_before_line_feeds", "[s]\r\na = 1\r\n b \r\n", {{"s.a", "1\nb"}}},
        ReadCase{"defaults_fill_other_sections",
                 "[DEFAULT]\nx = d\ny = d\n[s]\nx = own\n[t]\n[default]\nz=1\n",
                 {{"s.x", "own"},
                  {"s.y", "d"},
                  {"t.x", "d"},
                  {"t.y", "d"},
                  {"default.x", "d"},
                  {"default.y", "d"},
                  {"default.z", "1"}}},
        ReadCase{"section_names_are_taken_whole",
                 "[Info.Sub] trailing text\nX = 1\n[ Sp ace ]\nk=v\n[s]\na=1\n[t]\nb=2\n[s]\nc=3\n",
                 {{"info.sub.x", "1"}, {" sp ace .k", "v"}, {"s.a", "1"}, {"s.c", "3"}, {"t.b", "2"}}},
        ReadCase{"option_line_before_any_header", "a = 1\n[s]\n", {}, Kind::missing_section_header},
        ReadCase{"empty_brackets_are_no_header", "[s]\n[]\n", {}, Kind::parse_errors},
        ReadCase{"bytes_are_not_decoded", "[S\xc9]\nK\xc9 = v\xff\n", {{"s\xc9.k\xc9", "v\xff"}}},
        ReadCase{"substitution",
                 "[DEFAULT]\nroot = C:\\T\n[s]\ndir = %(ROOT)s\\x\nfull = %(dir)s\\y\npct = 100%%\n"
                 "mix = 50%% of %(dir)s\nodd = 50%(approx) %d\n",
                 {{"s.root", "C:\\T"},
                  {"s.dir", "C:\\T\\x"},
                  {"s.full", "C:\\T\\x\\y"},
                  {"s.pct", "100%%"},
                  {"s.mix", "50% of C:\\T\\x"},
                  {"s.odd", "50%(approx) %d"}}},
        ReadCase{"substitution_of_a_missing_option", "[s]\na = %(nope)s\n", {}, Kind::substitution},
        ReadCase{"substitution_of_itself", "[s]\na = x%(a)s\n", {}, Kind::substitution},
        ReadCase{"substitution_ten_levels_deep", chain(10), chain_map(10)},
        ReadCase{"substitution_eleven_levels_deep", chain(11), {}, Kind::substitution},
        ReadCase{
            "substitution_that_explodes",
            "[s]\na=%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s%(b)s\nb=%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s%(c)s\n"
            "c=%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s%(d)s\nd=%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s%(e)s\n"
            "e=%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s%(f)s\nf=%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s%(g)s\n"
            "g=%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s%(h)s\nh=%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s%(i)s\n"
            "i=0123456789012345678901234567890123456789\n",
            {},
            Kind::substitution}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadSettings, NamesEveryBadLine) {
  ConfigError why;
  // Reading goes on after a bad line, so one failure reports each of them. A separator with no
  // name before it is as bad as no separator.
  EXPECT_FALSE(LoadConfigString("[s]\nbad one\na = 1\n=x\n:y\n [t]\n", {}, &why));
  EXPECT_EQ(why.kind, Kind::parse_errors);
  // " [t]" continues a, so it is no error.
  EXPECT_EQ(why.lines, (std::vector<std::string>{"bad one", "=x", ":y"}));
  // Line numbers count from 1 and are padded to two places, hence the double space.
  for (const char* part : {"[line  2]: 'bad one'", "[line  4]: '=x'", "[line  5]: ':y'"})
    EXPECT_NE(why.message.find(part), std::string::npos) << why.message;
}

TEST(ReadSettings, StartsFromACopyOfTheGivenMap) {
  const SettingsMap start{{"s.a", "old"}, {"keep", "1"}};
  // The text wins over an entry of the given map with the same key, and other entries stay.
  // Reading from a string adds no file name key.
  const auto map = LoadConfigString("[s]\na = new\n", start);
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (SettingsMap{{"s.a", "new"}, {"keep", "1"}}));
  EXPECT_EQ(start.at("s.a"), "old");
  EXPECT_FALSE(map->contains(kFilenameKey));
}

TEST(ReadSettings, KeepsLongValuesWhole) {
  // Three million characters, far beyond the cut that LoadSingleConfig makes, must come through
  // unshortened.
  const std::string value(3'000'000, 'v');
  const auto map = LoadConfigString("[s]\na = " + value + "\n");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("s.a"), value);
}

TEST(ReadSettingsFile, ReadsThroughSuitePathsAndNamesTheFile) {
  talvo::testing::TempDrives drives;
  drives.write("c/Talvo/Settings/a.ini", "[App]\nA = 1\n");
  // The path differs from the written file in letter case and slashes. The map keeps the path as
  // the caller spelled it, and the writer later uses that entry to find its target.
  const auto map = LoadConfig("C:\\TALVO\\settings\\A.INI");
  ASSERT_TRUE(map);
  EXPECT_EQ(*map, (SettingsMap{{"app.a", "1"}, {kFilenameKey, "C:\\TALVO\\settings\\A.INI"}}));

  ConfigError why;
  EXPECT_FALSE(LoadConfig("c:/Talvo/Settings/none.ini", {}, &why));
  EXPECT_EQ(why.kind, Kind::no_config_file);
  EXPECT_EQ(why.message, "no config file");
}

TEST(ReadSettingsFile, SingleConfigReadsOptionsBeforeTheFirstHeader) {
  talvo::testing::TempDrives drives;
  drives.write("c/paths.nin", "# paths\nClient_info = C:\\Clients\nExportDir: D:\\Out\n[s]\nx = 1\n");
  ConfigError why;
  // The ordinary reader refuses an option before the first header; the single reader below takes
  // exactly those options.
  EXPECT_FALSE(LoadConfig("c:/paths.nin", {}, &why));
  EXPECT_EQ(why.kind, Kind::missing_section_header);

  const SettingsMap start{{"a", "b"}};
  // Keys carry no section prefix here, and x is missing because it stands after the header.
  EXPECT_EQ(LoadSingleConfig("c:/paths.nin", start),
            (SettingsMap{{"a", "b"}, {"client_info", "C:\\Clients"}, {"exportdir", "D:\\Out"}}));
  // A missing file is no failure for the caller: the given map comes back as it was.
  EXPECT_EQ(LoadSingleConfig("c:/missing.nin", start), start);
  drives.write("c/bad.nin", "a = 1\n[s]\nno separator here\n");
  // The faulty line stands after the header, outside the part that is used, and still fails the
  // read. Nothing is taken over in part, so a is missing from the result.
  EXPECT_EQ(LoadSingleConfig("c:/bad.nin", start, &why), start);
  EXPECT_EQ(why.kind, Kind::parse_errors);
}

TEST(ReadSettingsFile, SingleConfigSeesOnlyTheFirstHundredThousandCharacters) {
  talvo::testing::TempDrives drives;
  // Ten CR LF lines before the long one: each line end counts as one character.
  std::string text;
  for (int i = 0; i < 10; ++i) text += "k" + std::to_string(i) + "=v\r\n";  // 5 characters each
  text += "cut=" + std::string(120'000, 'x') + "\nafter = 1\n";
  drives.write("c/big.nin", text);
  const SettingsMap map = LoadSingleConfig("c:/big.nin");
  EXPECT_EQ(map.at("k9"), "v");
  // The ten short lines use 10 * 5 = 50 characters and "cut=" uses 4, which leaves 99946 for the
  // value. If CR LF counted as two, ten fewer would fit.
  EXPECT_EQ(map.at("cut").size(), 100'000u - 10 * 5 - 4);
  EXPECT_FALSE(map.contains("after"));
}

TEST(GroupKeys, SplitsAtTheLastDotOrAfterTheCountedOnes) {
  const SettingsMap map{{"client.clientid", ""}, {"client.xguid", ""}, {"info.sub.x", ""},
                        {"a.b.c", ""},           {"a.b", ""},          {"nodot", ""}};
  // Without a count the key is split at its last dot. "nodot" has none and appears in no result,
  // whatever the count.
  EXPECT_EQ(MakesXdict(map),
            (XDict{{"a", {"b"}}, {"a.b", {"c"}}, {"client", {"clientid", "xguid"}}, {"info.sub", {"x"}}}));
  // A count of n puts the first n + 1 parts in the group. With 1, "a.b.c" gives group "a.b" with
  // option "c", and "a.b" is used up whole, leaving an empty option name.
  EXPECT_EQ(
      MakesXdict(map, 1),
      (XDict{{"a.b", {"", "c"}}, {"client.clientid", {""}}, {"client.xguid", {""}}, {"info.sub", {"x"}}}));
  // Zero is a real count and differs from leaving it out: it splits at the first dot, so "a.b.c"
  // gives "a" and "b.c".
  EXPECT_EQ(MakesXdict(map, 0),
            (XDict{{"a", {"b", "b.c"}}, {"client", {"clientid", "xguid"}}, {"info", {"sub.x"}}}));
  // A count beyond the parts falls back to the last dot.
  EXPECT_EQ(MakesXdict({{"a.b.c", ""}}, 5), (XDict{{"a.b", {"c"}}}));
  // Three parts with a count of 2 are exactly used up, so the option is empty; the fallback needs
  // a count beyond that.
  EXPECT_EQ(MakesXdict({{"a.b.c", ""}}, 2), (XDict{{"a.b.c", {""}}}));
}

TEST(NumberFirstOrder, OrdersLeadingNumbersByValueBeforeTexts) {
  // The sort is stable because numsort returns 0 for names with the same leading number, such as
  // "14" and "14m", and those should keep their order.
  std::vector<std::string> names{"10r", "abc", "5", "8", "6i"};
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return numsort(a, b) < 0; });
  EXPECT_EQ(names, (std::vector<std::string>{"5", "6i", "8", "10r", "abc"}));

  struct Case {
    const char* a;
    const char* b;
    int result;
  };
  // The text after a number is ignored, as are leading zeros. The 24-digit number does not fit a
  // 64-bit integer and must still compare as larger. Texts compare as unsigned bytes: a signed
  // comparison would put "\xe9" before "z".
  for (const Case& c :
       {Case{"14", "14m", 0}, Case{"14ab", "14m", 0}, Case{"8z", "10c", -1}, Case{"5", "abc", -1},
        Case{"abc", "5", 1}, Case{"007x", "7", 0}, Case{"123456789012345678901234", "99", 1},
        Case{"B", "a", -1}, Case{"\xe9", "z", 1}, Case{"", "a", -1}, Case{"", "", 0}}) {
    EXPECT_EQ(numsort(c.a, c.b), c.result) << c.a << " vs " << c.b;
  }
}

}  // namespace
