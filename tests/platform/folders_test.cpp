/*
 * Exercises folder creation, listing and existence checks through drive-letter paths on a
 * temporary tree, then checks the I/O counts that those calls add up to.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/attributes.h"
#include "platform/file_reader.h"
#include "support/temp_drives.h"

using namespace talvo::platform;

TEST(Folders, ListsCreatesAndCounts) {
  talvo::testing::TempDrives drives;
  drives.write("c/Data/Abc/CLIENT.", "x");
  ASSERT_TRUE(make_folder("C:\\DATA\\sub"));
  EXPECT_TRUE(make_folder("c:/data/SUB"));  // exists already (any letter case)
  // One level at a time: with "none" absent the call fails, and the listing below shows that
  // "none" was not created on the way.
  EXPECT_FALSE(make_folder("c:/data/none/deeper"));
  EXPECT_FALSE(make_folder("c:/data/abc/client."));  // a file of that name

  // Counting starts afresh here, so the calls above cannot affect the totals at the end.
  reset_io_counts();
  auto entries = list_folder("C:\\data");
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "Abc");
  EXPECT_TRUE(entries[0].is_folder);
  EXPECT_EQ(entries[1].name, "sub");
  auto inner = list_folder("c:/data/ABC");
  ASSERT_EQ(inner.size(), 1u);
  // As the file system spells it: Windows drops the trailing dot.
  EXPECT_TRUE(inner[0].name == "CLIENT." || inner[0].name == "CLIENT") << inner[0].name;
  EXPECT_FALSE(inner[0].is_folder);
  EXPECT_TRUE(list_folder("c:/data/missing").empty());

  EXPECT_TRUE(file_exists("c:/data/abc/Client"));
  EXPECT_FALSE(file_exists("c:/data/abc"));
  EXPECT_FALSE(file_exists("c:/data/abc/other"));
  file_attributes("c:/data/abc");
  EXPECT_TRUE(FileReader::open_suite("c:/data/abc/client."));
  EXPECT_FALSE(FileReader::open_suite("c:/data/abc/none"));  // failed opens are not counted

  // Three listings count, the one of the missing folder included; the single attribute read is
  // file_attributes' own, so file_exists adds none.
  IoCounts n = io_counts();
  EXPECT_EQ(n.folders_listed, 3u);
  EXPECT_EQ(n.attributes_read, 1u);
  EXPECT_EQ(n.files_opened, 1u);
}
