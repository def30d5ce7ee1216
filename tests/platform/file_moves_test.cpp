#include "platform/file_moves.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/file_reader.h"
#include "support/temp_drives.h"

using namespace talvo::platform;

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
