#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/faults.h"
#include "platform/file_moves.h"
#include "platform/paths.h"
#include "support/temp_drives.h"

using namespace talvo::platform;
namespace fs = std::filesystem;

namespace {

std::string slurp(std::string_view suite) {
  std::ifstream in(host_path(suite), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { drives.write("c/d/old.txt", "old"); }
  talvo::testing::TempDrives drives;
};

}  // namespace

TEST_F(FileWriterTest, ExclusiveCreateRefusesATakenNameAndMoveNewNeverReplaces) {
  FileOpResult why;
  EXPECT_FALSE(FileWriter::create("c:/d/old.txt", CreateMode::exclusive, &why));
  EXPECT_EQ(why.code, EEXIST);
  auto f = FileWriter::create("c:/d/new.tmp", CreateMode::exclusive);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(std::string_view("fresh")));
  ASSERT_TRUE(f->close());

  const auto taken = move_new("c:/d/new.tmp", "c:/d/old.txt");
  EXPECT_FALSE(taken);
  EXPECT_EQ(taken.code, EEXIST);
  EXPECT_EQ(slurp("c:/d/old.txt"), "old");
  EXPECT_EQ(slurp("c:/d/new.tmp"), "fresh");

  ASSERT_TRUE(move_new("c:/d/new.tmp", "c:/d/moved.txt"));
  EXPECT_EQ(slurp("c:/d/moved.txt"), "fresh");
  EXPECT_FALSE(fs::exists(host_path("c:/d/new.tmp")));
}

// Where a file system has no hard links (an SMB share mounted through
// smbnetfs), the move takes another road, which must not replace either.
TEST_F(FileWriterTest, MoveNewWithoutHardLinksNeverReplacesEither) {
  drives.write("c/d/new.tmp", "fresh");
  FileOpResult taken;
  {
    faults::Scope no_links(1, EPERM);
    taken = move_new("c:/d/new.tmp", "c:/d/old.txt");
    if (faults::failed_step() != faults::Step::link) GTEST_SKIP() << "this system moves without hard links";
  }
  EXPECT_EQ(taken.code, EEXIST);
  EXPECT_EQ(slurp("c:/d/old.txt"), "old");
  EXPECT_EQ(slurp("c:/d/new.tmp"), "fresh");
  {
    faults::Scope no_links(1, EPERM);
    ASSERT_TRUE(move_new("c:/d/new.tmp", "c:/d/moved.txt"));
  }
  EXPECT_EQ(slurp("c:/d/moved.txt"), "fresh");
  EXPECT_FALSE(fs::exists(host_path("c:/d/new.tmp")));
}

TEST_F(FileWriterTest, SeekAndTellPatchEarlierBytes) {
  auto f = FileWriter::create("c:/d/patch.bin", CreateMode::truncate);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(std::string_view("aaaabbbb")));
  EXPECT_EQ(f->tell(), 8u);
  ASSERT_TRUE(f->seek(2));
  ASSERT_TRUE(f->write(std::string_view("XY")));
  ASSERT_TRUE(f->close());
  EXPECT_EQ(slurp("c:/d/patch.bin"), "aaXYbbbb");
}
