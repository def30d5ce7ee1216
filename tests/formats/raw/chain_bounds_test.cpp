// Crafted files whose chains share blocks or come back on themselves: every
// reader call stays linear in the file's size. Reads are counted through the
// platform layer; the crafted chain runs backwards behind a 64 KB gap, so
// each header read of it is one read of the file.
#include <gtest/gtest.h>

#include <functional>

#include "formats/raw/channels.h"
#include "formats/raw/control.h"
#include "formats/raw/header.h"
#include "formats/raw/listing.h"
#include "platform/folders.h"
#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::RawFilePlan;

constexpr std::size_t kSlots = 500;
constexpr std::size_t kBlocks = 300;  // of one sample each

std::uint64_t reads_of(const std::function<void()>& call) {
  platform::reset_io_counts();
  call();
  return platform::io_counts().reads;
}

TEST_F(RawFiles, ChannelsSharingOneChainReadItOnce) {
  const auto img = samples::shared_chain_raw(kSlots, kBlocks);
  const auto path = put("shared.raw", img);
  // Each call reads the main header, the slots, and each chain header once,
  // with a few reads to spare; walking the chain once per slot would take
  // kSlots * kBlocks reads.
  const std::uint64_t once = kBlocks + 8;

  std::optional<std::string> date;
  EXPECT_LE(reads_of([&] { date = rawdate(path); }), once);
  EXPECT_EQ(date, "2014-06-15 12:00 { 0:02}");  // 300 samples at 256 per second

  RawListing list;
  std::filesystem::create_directories(drives_.drive('c') / "client" / "smr");
  img.write(drives_.drive('c') / "client" / "smr" / "shared.raw");
  EXPECT_LE(reads_of([&] { list = rawlist("c:/client"); }), once);
  ASSERT_EQ(list.lines.size(), 1u);
  EXPECT_NE(list.lines[0].find("{ 0:02}"), std::string::npos) << list.lines[0];

  auto fd = open(path);
  RawRuns runs;
  EXPECT_LE(reads_of([&] { runs = rawread(fd, kSlots - 1); }), once);
  ASSERT_TRUE(runs.ok());
  EXPECT_EQ(runs.runs.size(), kBlocks);

  // Reading every channel in one call reads the chain once: channel 0 owns
  // it, and every later channel, reaching a block read before, fails.
  RawAllRuns all;
  EXPECT_LE(reads_of([&] { all = rawreadall(fd); }), once);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.channels.size(), kSlots);
  EXPECT_EQ(all.channels[0].runs.size(), kBlocks);
  EXPECT_EQ(all.channels[kSlots - 1].code, kReadFailed);

  InfoResult info;
  EXPECT_LE(reads_of([&] { info = rawinfo(path); }), once);
  ASSERT_TRUE(info.summary);
  EXPECT_EQ(info.summary->length, static_cast<std::int64_t>(kBlocks));
}

TEST_F(RawFiles, LoopBackFoundBehindALongChain) {
  // 1,500 blocks, the last leading back to one read long before: the loop
  // is still found once the readers keep many offsets.
  auto img = samples::shared_chain_raw(1, 1500);
  const std::uint32_t last = img.blocks[0].back();
  img.set_u32(last + 10, img.blocks[0][300]);
  const auto path = put("loop.raw", img);
  EXPECT_EQ(rawdate(path), "2014-06-15 12:00 { 0:06}");  // each block counted once
  auto fd = open(path);
  EXPECT_EQ(rawread(fd, 0).code, kReadFailed);
  InfoResult info = rawinfo(path);
  ASSERT_TRUE(info.summary);
  EXPECT_EQ(info.summary->length, 1500);
}

TEST_F(RawFiles, ASharedBlockCountsOnceInTheLengthScan) {
  // Channel 0 starts in the middle of channel 1's chain of four blocks. The
  // scan counts each block once, for the channel that reached it first, so
  // channel 1 counts only its first two blocks and no channel reaches four.
  RawFilePlan s;
  s.version = 104;
  s.channels = {channel_of(256), channel_of(256)};
  for (int i = 0; i < 3; ++i)
    s.channels[1].blocks.push_back(samples::sample_block(std::vector<std::int16_t>(256)));
  auto img = samples::build_raw(s);
  img.set_u32(img.slot(0) + 16, img.blocks[1][2]);
  EXPECT_EQ(rawdate(put("a.raw", img)), "2014-06-15 12:00 { 0:02}");
}

TEST_F(RawFiles, EveryChannelInOneCallReadsTheFileOnce) {
  // A recording's channels take turns block by block, so reading them all in
  // file order needs each read window once; channel after channel would read
  // the whole file once per channel.
  const auto img = samples::build_raw(samples::realistic_raw(8, 256, 300, 5));
  const auto path = put("session.raw", img);
  auto fd = open(path);
  const std::uint64_t windows = img.bytes.size() / (64 * 1024) + 1;  // the readers' window
  ASSERT_GT(windows, 8u);
  RawAllRuns all;
  EXPECT_LE(reads_of([&] { all = rawreadall(fd); }), windows + 8);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.channels.size(), 8u);
  for (unsigned k = 0; k < 8; ++k) {
    const RawRuns one = rawread(fd, k);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(all.channels[k].runs, one.runs) << k;
  }
}

TEST_F(RawFiles, ABlockReachedByTwoChainsBelongsToTheLowerChannel) {
  // However a file's chains run, the channel listed first keeps a block that
  // two chains reach and the later one fails, as when read one by one.
  struct Case {
    const char* name;
    std::size_t from_channel, from_block;  // this block's next offset ...
    std::size_t to_channel, to_block;      // ... is bent to this block
    bool first_ok, second_ok;
  };
  const Case cases[] = {
      // Channel 0 runs on backwards into channel 1's chain.
      {"back into a later channel", 0, 2, 1, 0, true, false},
      // Channel 1 runs on forwards into channel 0's chain.
      {"on into an earlier channel", 1, 0, 0, 2, true, false},
      // Channel 1 runs back into its own first block.
      {"back into itself", 1, 2, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    RawFilePlan s;
    s.version = 104;
    s.channels = {channel_of(4, 1), channel_of(4, 2)};
    for (auto& ch : s.channels)
      for (int i = 0; i < 2; ++i) ch.blocks.push_back(samples::sample_block({3, 4}));
    auto img = samples::build_raw(s);
    img.set_u32(img.blocks[c.from_channel][c.from_block] + 10, img.blocks[c.to_channel][c.to_block]);
    auto fd = open(put("bent.raw", img));
    const RawAllRuns all = rawreadall(fd);
    ASSERT_TRUE(all.ok()) << c.name;
    ASSERT_EQ(all.channels.size(), 2u) << c.name;
    EXPECT_EQ(all.channels[0].ok(), c.first_ok) << c.name;
    EXPECT_EQ(all.channels[1].ok(), c.second_ok) << c.name;
    EXPECT_EQ(all.channels[0].runs, rawread(fd, 0).runs) << c.name;
  }
}

}  // namespace
}  // namespace talvo::raw::testing
