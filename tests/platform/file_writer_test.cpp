#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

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

FileOpResult fine_result() { return {true, {}, 0}; }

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

// A large file is made durable behind the writing, a stretch at a time; a
// flush behind that fails is the failure of the file's sync, even when the
// sync itself then succeeds (the same descriptor would not be told the
// device's error twice), or of its close when it is not synced (a later sync
// of the file system would not be told either). Where files are not flushed
// behind, the failure is the sync's own.
TEST_F(FileWriterTest, AFailedFlushBehindIsTheSyncsOrTheClosesFailure) {
  const std::vector<std::uint8_t> mb(std::size_t{1} << 20, 0x5a);
  const std::uint64_t megabytes = FileWriter::kFlushBehindEvery / mb.size() + 1;
  for (const bool failing : {false, true})
    for (const bool synced : {true, false}) {
      if (!synced && !FileWriter::flushes_behind()) continue;
      SCOPED_TRACE(testing::Message() << "failing " << failing << ", synced " << synced);
      auto f = FileWriter::create("c:/d/large.bin", CreateMode::truncate);
      ASSERT_TRUE(f);
      if (failing) faults::fail_steps_of(faults::Step::sync, 1, EIO);
      for (std::uint64_t i = 0; i < megabytes; ++i) ASSERT_TRUE(f->write(ByteSpan(mb)));
      // The flush behind is the first sync step, where there is one: wait for it.
      for (int i = 0; failing && FileWriter::flushes_behind() && !faults::fired() && i < 1000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      FileOpResult told = fine_result();
      if (synced) told = f->sync();
      const auto closed = f->close();
      if (!synced) told = closed;
      faults::disarm();
      EXPECT_EQ(told.ok, !failing) << told.error;
      if (failing) {
        EXPECT_EQ(told.code, EIO);
      }
      EXPECT_EQ(fs::file_size(host_path("c:/d/large.bin")), megabytes * mb.size());
    }
}
