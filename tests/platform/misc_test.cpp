#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/file_reader.h"
#include "platform/guid_source.h"
#include "platform/library.h"
#include "platform/replace_file.h"
#include "support/temp_drives.h"

using namespace talvo::platform;

TEST(GuidSource, BracedUpperCaseAndFresh) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::string a = new_guid_braced(), b = new_guid_braced();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(Library, ReportsTheLoadersTextAndFindsSymbols) {
  // The host's form of the name; then the C library every process has.
  const std::string file = library_file_name("BFdll");
  const bool windows = file == "BFdll.dll";
  EXPECT_TRUE(windows || file == "libBFdll.so") << file;
  Library missing = Library::open_in("/nonexistent/", "BFdll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find(file), std::string::npos) << missing.error();
  Library libc = Library::open_file(windows ? "msvcrt.dll" : "libc.so.6");
  ASSERT_TRUE(libc.loaded()) << libc.error();
  EXPECT_NE(libc.symbol("strlen"), nullptr);
  EXPECT_EQ(libc.symbol("no_such_symbol_here"), nullptr);
  EXPECT_FALSE(executable_folder().empty());
}

TEST(ReplaceFile, ReplacesInOneStepAndReportsFailure) {
  talvo::testing::TempDrives drives;
  drives.write("c/d/target", "old");
  drives.write("c/d/work", "new");
  ASSERT_TRUE(hard_link("c:/d/target", "c:/d/targetX"));
  ASSERT_TRUE(replace_file("c:/d/work", "c:/d/TARGET"));
  // Each stream is closed before the removal: Windows refuses to remove a
  // file that is open.
  const auto word = [&](const char* name) {
    std::string s;
    std::ifstream(drives.root() / name) >> s;
    return s;
  };
  EXPECT_EQ(word("c/d/target"), "new");
  EXPECT_EQ(word("c/d/targetX"), "old");
  EXPECT_TRUE(remove_file("c:/d/targetX"));
  EXPECT_TRUE(remove_file("c:/d/targetX"));  // already gone
  auto r = replace_file("c:/d/none", "c:/d/target");
  EXPECT_FALSE(r);
  EXPECT_FALSE(r.error.empty());
}

// A program reading a file does not keep another from removing it (Windows
// refuses unless the reader shares deletion); the reader keeps what it opened.
TEST(ReplaceFile, AFileBeingReadCanBeRemoved) {
  talvo::testing::TempDrives drives;
  const auto file = drives.write("c/d/index", "old");
  auto reader = FileReader::open_suite("c:/d/index");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(remove_file("c:/d/index"));
  const auto bytes = reader->read_all();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "old");
  reader.reset();
  EXPECT_FALSE(std::filesystem::exists(file));
}
