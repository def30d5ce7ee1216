/*
 * Writes settings maps to streams and files and checks the exact bytes, the returned counts and
 * what is left on disk. The stream writer merges the map into a pattern file named by an entry of
 * the map itself: it keeps comments and the spelling of names, and puts new values in place. The
 * file writer goes through a work file beside the target and then replaces the target. Several
 * tests read the output back, since a written map must give the same map again. A result of zero
 * or more counts keys that could not be written, and a negative one means failure.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/settings_file.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::settings;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  // Binary mode keeps line ends as they are on disk, so comparisons are exact.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The work files in `dir`: names ending in ".part".
std::vector<fs::path> work_files(const fs::path& dir) {
  // Directory order is unspecified; callers only test for none or for a single file.
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".part")) found.push_back(e.path());
  return found;
}

// Merges `map` into the pattern text (written as c:/pattern.ini) and returns
// what the writer produced.
std::string merged(const talvo::testing::TempDrives& drives, std::string_view pattern, SettingsMap map,
                   std::optional<std::string_view> sort = {}, int* misnamed = nullptr) {
  // The pattern must be on disk before the call, because the writer opens it through the file name
  // entry. The map was passed by value, so adding that entry leaves the caller's map alone.
  drives.write("c/pattern.ini", pattern);
  map[kFilenameKey] = "c:/pattern.ini";
  std::ostringstream out;
  const int n = WriteConfigFD(out, &map, sort);
  if (misnamed) *misnamed = n;
  return out.str();
}

// The maps used with this text have no app.z, so Z has no value to take and its line disappears.
const char* const kPattern = "# head\n[App]\nA = 0\nZ = 9\n# tail\n";

TEST(MergeSettings, NewOptionsOfTheLastSectionGoToAFreshSection) {
  talvo::testing::TempDrives drives;
  // A keeps the file's spelling and gets the new value. No header follows [App], so b cannot be
  // added when the section closes and goes under a new header in the map's lower case.
  EXPECT_EQ(merged(drives, kPattern, {{"app.a", "1"}, {"app.b", "2"}}),
            "# head\n[App]\nA=1\n# tail\n\n[app]\nb=2\n");
}

TEST(MergeSettings, NewOptionsCloseTheirSectionAndUnknownSectionsAreDropped) {
  // With another header behind it, [App] is closed by b and a blank line. The map has nothing for
  // [Other], so its header, option and comment all go.
  talvo::testing::TempDrives drives;
  EXPECT_EQ(merged(drives, std::string(kPattern) + "[Other]\nk = 1\n# about other\n\n",
                   {{"app.a", "1"}, {"app.b", "2"}}),
            "# head\n[App]\nA=1\n# tail\nb=2\n\n");
}

TEST(MergeSettings, CarriesTheFileOverWhereTheMapHasAPlace) {
  talvo::testing::TempDrives drives;
  const std::string pattern =
      "loose line before any header\r\n"
      "[Client]\n"
      "ClientID : old\n"
      "  old continuation\n"
      "\tanother\n"
      "# kept comment\n"
      "Gone = x\n"
      "  gone continuation\n"
      "not an option line\n"
      "FullName=old\n"
      "clientid = stale duplicate\n"
      "[Info]\n"
      "OriginDate = 1\n"
      "[Client]\n"
      "fullname=second stale duplicate\n";
  // Starts at a value no count can have, so the 1 checked below must come from the writer.
  int misnamed = -1;
  // A replaced or dropped option takes its continuation lines along, and a repeated option or
  // section gets no second value, though the second [Client] header stays. Pattern names are
  // looked up in lower case, so "Info.Mixed" does not match the [Info] already there and gets a
  // fresh one at the end. "stray" has no dot and is the one key counted.
  EXPECT_EQ(merged(drives, pattern,
                   {{"client.clientid", "Ann"},
                    {"client.fullname", "Ann B"},
                    {"client.xguid", "X"},
                    {"info.origindate", "2"},
                    {"Info.Mixed", "m"},
                    {"stray", "s"}},
                   {}, &misnamed),
            "loose line before any header\n"
            "[Client]\n"
            "ClientID=Ann\n"
            "# kept comment\n"
            "FullName=Ann B\n"
            "xguid=X\n"
            "\n"
            "[Info]\n"
            "OriginDate=2\n"
            "[Client]\n"
            "\n"
            "[Info]\n"
            "Mixed=m\n");
  EXPECT_EQ(misnamed, 1);
}

TEST(MergeSettings, WithoutAReadablePatternWritesEverySectionFresh) {
  talvo::testing::TempDrives drives;
  SettingsMap map{{"b.x", "1"}, {"a.y", "2"}, {"a.x.z", "3"}, {"solo", "4"}, {kFilenameKey, "c:/none.ini"}};
  std::ostringstream out;
  // Only "solo" is counted; the file name entry is neither written nor counted. "a.x.z" is split
  // at its first dot, giving option "x.z" in section a.
  EXPECT_EQ(WriteConfigFD(out, &map), 1);
  EXPECT_EQ(out.str(), "\n[a]\nx.z=3\ny=2\n\n[b]\nx=1\n");
  EXPECT_EQ(map.size(), 5u);  // the caller's map is untouched

  std::ostringstream none;
  // A null map writes nothing and counts nothing.
  EXPECT_EQ(WriteConfigFD(none, nullptr), 0);
  EXPECT_EQ(none.str(), "");
}

TEST(MergeSettings, NeverWritesALineThatReadsBackDifferently) {
  // Split at a later dot where the first one would give "[]" or a comment;
  // keys no split can write are counted instead.
  // A value holding "%(" would read back as a reference ("Ann %(clientid)s"
  // as "Ann ann01", or a failed read); other uses of "%" read back as they are.
  const SettingsMap writable{{".x.k", "1"}, {"a.#b.k", "2"}, {"p.pct", "50% %% %)s"}, {"s.[x", "y"}};
  SettingsMap map = writable;
  for (const char* key : {"nodot", ".x", "a.", "DEFAULT.k"}) map[key] = "v";
  // As a line this would be "[x=y]", which reads as a header. "[x=y" in the map above has no
  // closing bracket and is a normal option.
  map["t.[x"] = "y]";
  map["p.ref"] = "Ann %(clientid)s";
  map["p.open"] = "a%(b";
  map["p.later"] = "a\nb %(pct)s";
  std::ostringstream out;
  // Eight is four keys without a usable section and option, the header look-alike, and three
  // values holding "%(". The last of those has it on its second line, so the whole value counts.
  EXPECT_EQ(WriteConfigFD(out, &map), 8);
  EXPECT_EQ(out.str(), "\n[.x]\nk=1\n\n[a.#b]\nk=2\n\n[p]\npct=50% %% %)s\n\n[s]\n[x=y\n");
  EXPECT_EQ(LoadConfigString(out.str()), writable);
}

TEST(MergeSettings, AValueHoldingAReferenceLeavesItsPlaceInThePattern) {
  talvo::testing::TempDrives drives;
  int misnamed = -1;
  // The old FullName line and its continuation go too, instead of leaving an outdated value
  // behind. The option after it is still written.
  EXPECT_EQ(merged(drives, "[Client]\nFullName = old\n  more\nclientid = x\n",
                   {{"client.fullname", "Ann %(clientid)s"}, {"client.clientid", "ann01"}}, {}, &misnamed),
            "[Client]\nclientid=ann01\n");
  EXPECT_EQ(misnamed, 1);
}

TEST(MergeSettings, ThePatternsDefaultsSectionIsDropped) {
  // The map holds the defaults' options in every section already; keys of a
  // section "default" written under [DEFAULT] would reach every section.
  talvo::testing::TempDrives drives;
  const std::string pattern = "[DEFAULT]\nroot = C:\n[default]\nx = 1\n[app]\nroot = D:\n";
  const auto map = LoadConfigString(pattern);
  ASSERT_TRUE(map);
  const std::string out = merged(drives, pattern, *map);
  // Only the exact upper-case name means defaults. root reached default.root when the pattern was
  // read, so it comes out as a new option of [default], while app keeps its own value.
  EXPECT_EQ(out, "[default]\nx=1\nroot=C:\n\n[app]\nroot=D:\n");
  EXPECT_EQ(LoadConfigString(out), map);
}

TEST(MergeSettings, SortOptionOrdersNewSections) {
  const SettingsMap map{{"10r.k", "1"}, {"5.k", "1"}, {"abc.k", "1"}, {"8.k", "1"}};
  // The map names no pattern file, so each section is written fresh, and joining the header lines
  // shows the order alone.
  const auto headers = [&](std::optional<std::string_view> sort) {
    std::ostringstream out;
    WriteConfigFD(out, &map, sort);
    std::string order;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("[")) order += line;
    return order;
  };
  EXPECT_EQ(headers("n"), "[5][8][10r][abc]");
  // By bytes "1" sorts before "5", so 10r comes first; with "n" the value 10 comes after 8.
  EXPECT_EQ(headers("bytes"), "[10r][5][8][abc]");
}

TEST(MergeSettings, WrittenMapsReadBackTheSame) {
  // Covers values whose place matters. Written after the equals sign, two quotes would read back
  // as empty and "a ;b" as "a", so such values have to go on a continuation line. The reference in
  // x is resolved on reading, so the writer sees "1!".
  const auto map = LoadConfigString(
      "[Client]\nclientid = Ann\nnotes = first line\n   second line\n\tthird\n[info.sub]\nx = %(y)s!\ny = "
      "1\n"
      // Two quotes read as an empty value on the option's line, as they
      // stand on a continuation line.
      "[quotes]\nempty = \"\"\nkept =\n \"\"\nfirst =\n \"\"\n more\n"
      // A " ;" starts a comment on the option's line only.
      "[semi]\ncut = a ;b\nkept =\n a ;b\n");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("client.notes"), "first line\nsecond line\nthird");
  EXPECT_EQ(map->at("quotes.empty"), "");
  EXPECT_EQ(map->at("quotes.kept"), "\"\"");
  EXPECT_EQ(map->at("quotes.first"), "\"\"\nmore");
  EXPECT_EQ(map->at("semi.cut"), "a");
  EXPECT_EQ(map->at("semi.kept"), "a ;b");
  std::ostringstream out;
  WriteConfigFD(out, &*map);
  EXPECT_EQ(LoadConfigString(out.str()), map) << out.str();
}

// SetUp puts the old target in place before each test. dir is computed from drives and must be
// declared after it.
class WriteSettingsFile : public ::testing::Test {
 protected:
  talvo::testing::TempDrives drives;
  fs::path dir = drives.drive('c') / "Talvo";
  void SetUp() override { drives.write("c/Talvo/a.ini", "# old comment\n[App]\nA = 0\n"); }
};

TEST_F(WriteSettingsFile, ReplacesTheTargetThroughTheWorkFile) {
  auto map = LoadConfig("C:\\talvo\\A.ini");
  ASSERT_TRUE(map);
  (*map)["app.a"] = "1";
  (*map)["app.b"] = "2";
  (*map)["nodot"] = "x";
  EXPECT_EQ(WriteConfig(*map), 1);
  // Unlike the merges above, this leaves neither the old comment nor the [App] spelling: the
  // target holds only fresh sections.
  EXPECT_EQ(slurp(dir / "a.ini"), "\n[app]\na=1\nb=2\n");
  // A successful replacement leaves no work file behind.
  EXPECT_EQ(work_files(dir), std::vector<fs::path>{});
}

TEST_F(WriteSettingsFile, CreatesAMissingTargetAndWritesNewNamesAlone) {
  EXPECT_EQ(WriteConfig({{"s.k", "v"}, {kFilenameKey, "c:/Talvo/new.ini"}}), 0);
  EXPECT_EQ(slurp(dir / "new.ini"), "\n[s]\nk=v\n");

  // An explicit name wins over the entry in the map, and the file named by that entry is not
  // touched.
  EXPECT_EQ(WriteConfig({{"s.k", "w"}, {kFilenameKey, "c:/Talvo/a.ini"}}, "c:/Talvo/b.ini"), 0);
  EXPECT_EQ(slurp(dir / "b.ini"), "\n[s]\nk=w\n");
  EXPECT_EQ(slurp(dir / "a.ini"), "# old comment\n[App]\nA = 0\n");
  // Without the entry, the explicit name alone is enough.
  EXPECT_EQ(WriteConfig({{"s.k", "v"}}, "c:/Talvo/c.ini"), 0);
  EXPECT_TRUE(fs::exists(dir / "c.ini"));
}

TEST_F(WriteSettingsFile, ReportsFailuresAndKeepsTheTarget) {
  std::string failure;
  // Neither the map nor the arguments name a target, which gives -1.
  EXPECT_EQ(WriteConfig({{"s.k", "v"}}, {}, {}, &failure), -1);
  EXPECT_FALSE(failure.empty());

  failure.clear();
  // The folder for the file does not exist, so writing fails with -3 before any replacement, and
  // the message names the file.
  EXPECT_EQ(WriteConfig({{"s.k", "v"}}, "c:/Talvo/no/such/folder/x.ini", {}, &failure), -3);
  EXPECT_NE(failure.find("x.ini"), std::string::npos) << failure;
  EXPECT_EQ(WriteConfig({{"s.k", "v"}, {kFilenameKey, "c:/Talvo/missing/a.ini"}}), -3);

  // A folder cannot be replaced by a file: the final step fails, the target
  // stays as it was and the new settings are kept in the work file.
  fs::create_directories(dir / "folder.ini" / "inside");
  failure.clear();
  EXPECT_EQ(WriteConfig({{"s.k", "v"}, {kFilenameKey, "c:/Talvo/folder.ini"}}, {}, {}, &failure), -4);
  EXPECT_FALSE(failure.empty());
  EXPECT_TRUE(fs::is_directory(dir / "folder.ini" / "inside"));
  const auto kept = work_files(dir);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("folder.ini.")) << kept[0];
  EXPECT_EQ(slurp(kept[0]), "\n[s]\nk=v\n");
}

TEST_F(WriteSettingsFile, AWriteErrorFailsAndLeavesTheTargetAlone) {
  // The child process may write at most 64 bytes to any file.
  SettingsMap map{{kFilenameKey, "c:/Talvo/a.ini"}};
  // A hundred values of 50 characters are over 5000 bytes, so the limit is reached early in the
  // writing.
  for (int i = 0; i < 100; ++i) map["s.k" + std::to_string(i)] = std::string(50, 'v');
  const auto write_limited = [&] {
    // Going over the limit raises this signal, which by default ends the process. Ignored, it lets
    // the write return an error that WriteConfig can report.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};
    // The limit holds for the rest of the process and cannot be raised again without privileges,
    // so this may only run in the child.
    setrlimit(RLIMIT_FSIZE, &limit);
    const int result = WriteConfig(map);
    const bool ok =
        result == -3 && work_files(dir).empty() && slurp(dir / "a.ini") == "# old comment\n[App]\nA = 0\n";
    // Leaves at once without running destructors, so the child does not clean up the temporary
    // folders that the parent still uses.
    std::_Exit(ok ? 0 : 1);
  };
  // Runs the lambda in a child process; only its exit code comes back, so the three checks are
  // folded into 0 or 1.
  EXPECT_EXIT(write_limited(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
