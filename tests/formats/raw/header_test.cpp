#include "formats/raw/header.h"

#include <gtest/gtest.h>

#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::build_raw;
using samples::RawFilePlan;

class RawDate : public RawFiles, public ::testing::WithParamInterface<int> {};

TEST_P(RawDate, DatesEveryVersionAndDropsSeconds) {
  RawFilePlan s;
  s.version = static_cast<std::uint16_t>(GetParam());
  s.channels = {channel_of(1500)};
  s.timecode = 43259;  // 12:00:59 still shows 12:00
  const auto img = build_raw(s);
  EXPECT_EQ(rawdate(put("a.raw", img)), "2014-06-15 12:00 { 0:06}");
  EXPECT_EQ(rawdatefromstring(img.str()), "2014-06-15 12:00");
  EXPECT_EQ(rawdatefromstring(ByteSpan(img.bytes).first(270)), "2014-06-15 12:00");
  EXPECT_EQ(rawdatefromstring(ByteSpan(img.bytes).first(269)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Versions, RawDate, ::testing::Values(104, 106, 108, 110));

TEST_F(RawFiles, LengthTextRoundsSecondsUpAndWidensMinutes) {
  struct Case {
    std::uint32_t samples;
    std::uint16_t rate;
    const char* want;
  } cases[] = {
      {1500, 256, " { 0:06}"},  {76800, 256, " { 5:00}"}, {1920000, 256, " {125:00}"},
      {76801, 256, " { 5:01}"}, {0, 256, " { 0:00}"},     {100, 0, "{err}"},
  };
  for (const auto& c : cases) {
    RawFilePlan s;
    samples::RawChannelPlan ch;
    // The length scan reads block headers only, so a declared length stands
    // for the samples.
    samples::RawBlockPlan declared;
    declared.length = 14 + 2 * c.samples;
    ch.blocks.push_back(declared);
    s.channels = {ch};
    s.clockrate = c.rate;
    EXPECT_EQ(rawdate(put("len.raw", s)), std::string("2014-06-15 12:00") + c.want) << c.samples;
  }
}

TEST_F(RawFiles, LongestOrdinaryChannelDecidesLength) {
  RawFilePlan s;
  s.channels = {channel_of(256), channel_of(512), channel_of(2560)};
  s.channels[1].blocks.push_back(samples::sample_block(std::vector<std::int16_t>(512)));  // 1024 in 2 blocks
  s.channels[2].datatype = 1;  // ignored although longest
  EXPECT_EQ(rawdate(put("a.raw", s)), "2014-06-15 12:00 { 0:04}");

  s.channels[2].datatype = 0;
  EXPECT_EQ(rawdate(put("b.raw", s)), "2014-06-15 12:00 { 0:10}");
}

TEST_F(RawFiles, BrokenChainsKeepWhatWasCounted) {
  RawFilePlan s;
  s.channels = {channel_of(256)};
  for (int i = 0; i < 2; ++i)
    s.channels[0].blocks.push_back(samples::sample_block(std::vector<std::int16_t>(256)));
  const auto base = build_raw(s);
  const auto& blocks = base.blocks[0];

  auto zero_second = base;  // second header says length 0: only the first counts
  zero_second.set_u32(blocks[1], 0);
  EXPECT_EQ(rawdate(put("zero.raw", zero_second)), "2014-06-15 12:00 { 0:01}");

  auto loop = base;  // third block leads back to the first: each counted once
  loop.set_u32(blocks[2] + 10, blocks[0]);
  EXPECT_EQ(rawdate(put("loop.raw", loop)), "2014-06-15 12:00 { 0:03}");

  auto self = base;  // a block that names itself as next
  self.set_u32(blocks[0] + 10, blocks[0]);
  EXPECT_EQ(rawdate(put("self.raw", self)), "2014-06-15 12:00 { 0:01}");

  auto past_end = base;  // next block beyond the end of the file
  past_end.set_u32(blocks[1] + 10, 1u << 30);
  EXPECT_EQ(rawdate(put("past.raw", past_end)), "2014-06-15 12:00 { 0:02}");

  auto cut = base;  // file ends inside the third block header
  cut.truncate(blocks[2] + 5);
  EXPECT_EQ(rawdate(put("cut.raw", cut)), "2014-06-15 12:00 { 0:02}");

  auto tiny = base;  // a length below 14 counts negatively; the total never goes below 0
  tiny.set_u32(blocks[0], 2);
  tiny.set_u32(blocks[0] + 10, 0);
  EXPECT_EQ(rawdate(put("tiny.raw", tiny)), "2014-06-15 12:00 { 0:00}");
}

TEST_F(RawFiles, UndatableFilesGiveNothingOrErr) {
  RawFilePlan s;
  s.channels = {channel_of(256)};

  RawFilePlan v112 = s;
  v112.version = 112;
  const auto img112 = build_raw(v112);
  EXPECT_EQ(rawdate(put("v112.raw", img112)), std::nullopt);
  EXPECT_EQ(rawdatefromstring(img112.str()), std::nullopt);

  RawFilePlan not_rawd = s;  // the type field is not looked at
  not_rawd.version = 106;
  not_rawd.filetype = "XXXX";
  EXPECT_EQ(rawdate(put("xxxx.raw", not_rawd)), "2014-06-15 12:00 { 0:01}");

  RawFilePlan bad_day = s;
  bad_day.datecode = 0;
  EXPECT_EQ(rawdate(put("day0.raw", bad_day)), std::nullopt);
  RawFilePlan bad_time = s;
  bad_time.timecode = 86400;
  EXPECT_EQ(rawdate(put("time.raw", bad_time)), std::nullopt);

  auto short_header = build_raw(s);
  short_header.truncate(269);
  EXPECT_EQ(rawdate(put("short.raw", short_header)), std::nullopt);
  EXPECT_EQ(rawdate("c:/raw/missing.raw"), std::nullopt);

  auto in_extra = build_raw(s);  // 110 file ending inside its extra header
  in_extra.truncate(300);
  EXPECT_EQ(rawdate(put("extra.raw", in_extra)), "2014-06-15 12:00{err}");

  RawFilePlan more = s;  // claims a channel whose slot lies past the end
  more.version = 104;
  more.numberofchannels = 2;
  auto in_slots = build_raw(more);
  in_slots.truncate(290);
  EXPECT_EQ(rawdate(put("slots.raw", in_slots)), "2014-06-15 12:00{err}");
}

TEST_F(RawFiles, LengthWithoutAdjustStartsAtCurrentSlot) {
  RawFilePlan s;
  s.channels = {channel_of(512)};
  auto path = put("a.raw", s);
  auto fd = open(path);
  auto hd = read_headr(fd);
  ASSERT_TRUE(hd);
  fd.seek(334);
  EXPECT_EQ(_rawlength(fd, *hd, false), " { 0:02}");
  fd.seek(270);
  EXPECT_EQ(_rawlength(fd, *hd, true), " { 0:02}");
}

}  // namespace
}  // namespace talvo::raw::testing
