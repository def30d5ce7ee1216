/*
 * Checks the readers that turn a raw file's linked blocks into byte runs, scaled values, channel
 * parameters and amplitude sections. Images are built from a plan, damaged in memory where a case
 * needs it, written through the fixture and read back from an open file. A block is a 14-byte
 * header, with its length at 0 and the next block's offset at 10, followed by 16-bit samples; the
 * expected lengths and offsets follow from that layout. Failures come back as codes or empty
 * results, and the tests keep a missing channel, an empty one and a damaged one apart.
 */
#include "formats/raw/channels.h"

#include <gtest/gtest.h>

#include <cstring>

#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::build_raw;
using samples::le16;
using samples::RawFilePlan;
using samples::sample_block;

class Channels : public RawFiles, public ::testing::WithParamInterface<int> {};

TEST_P(Channels, RunsValuesAndCodes) {
  RawFilePlan s;
  s.version = static_cast<std::uint16_t>(GetParam());
  s.channels.resize(4);
  s.channels[0].blocks = {sample_block({100, -100, 3}), sample_block({7, 8})};
  // Values are the stored samples times this factor: 100, -100, 3 become 50.0, -50.0, 1.5, and the
  // second block's 7 and 8 follow in the same list as 3.5 and 4.0.
  s.channels[0].scalefactor = 0.5;
  s.channels[1].blocks = {sample_block({1})};
  // channel 2 holds no data
  s.channels[3].blocks = {sample_block({-1, -2})};
  s.channels[3].scalefactor = 2.0;
  auto fd = open(put("a.raw", s));

  RawRuns runs = rawread(fd, 0);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs.runs.size(), 2u);
  EXPECT_EQ(runs.runs[0], le16({100, -100, 3}));
  EXPECT_EQ(runs.runs[1], le16({7, 8}));

  EXPECT_EQ(rawreadvalues(fd, 0).values, (std::vector<double>{50.0, -50.0, 1.5, 3.5, 4.0}));
  EXPECT_EQ(rawreadvalues(fd, 3).values, (std::vector<double>{-2.0, -4.0}));
  // With four channels the valid numbers are 0 to 3, so 4 is no channel at all, while channel 2
  // has a slot but no blocks and gets a code of its own.
  EXPECT_EQ(rawread(fd, 4).code, kReadNoSuchChannel);
  EXPECT_EQ(rawread(fd, 2).code, kReadNoData);
  EXPECT_EQ(rawreadvalues(fd, 2).code, kReadNoData);

  auto p = rawparams(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->numberofchannels, 4);
  EXPECT_EQ(p->scalefactors, (std::vector<double>{0.5, 1.0, 1.0, 2.0}));

  // All channels in one call read as one by one.
  RawAllRuns all = rawreadall(fd);
  // The call as a whole succeeds although channel 2 holds no data; that code stays with the
  // channel's own entry.
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all.channels.size(), 4u);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(all.channels[k].code, rawread(fd, k).code) << k;
    EXPECT_EQ(all.channels[k].runs, rawread(fd, k).runs) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, Channels, ::testing::Values(104, 106, 108, 110));

TEST_F(RawFiles, ParamsOf110ComeFromSlotsAt334) {
  RawFilePlan s;
  s.channels.resize(2);
  s.channels[0].scalefactor = 0.25;
  s.channels[1].scalefactor = 0.125;
  auto img = build_raw(s);
  ASSERT_EQ(img.slot(0), 334u);
  ASSERT_EQ(img.slot(1), 354u);
  auto fd = open(put("a.raw", img));
  auto p = rawparams(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scalefactors, (std::vector<double>{0.25, 0.125}));

  // 360 leaves six of the second slot's 20 bytes. One incomplete slot voids the whole result, so
  // no shortened list of factors comes back.
  img.truncate(360);  // second slot cut
  auto cut = open(put("cut.raw", img));
  EXPECT_EQ(rawparams(cut), std::nullopt);
}

TEST_F(RawFiles, Build422pCorrection) {
  // The correction shifts right by three bits and so rounds downwards: 8 and 9 give 1, -8 gives
  // -1, and -9 gives -2, where a division would give -1.
  const std::vector<std::int16_t> stored = {8, 9, -8, -9}, corrected = {1, 1, -1, -2};
  // A correction needs the text at the start of the filler in exactly this case, with its trailing
  // space, and typecode 1 as well.
  struct Case {
    const char* filler;
    std::uint8_t typecode;
    bool corrects;
  } cases[] = {
      {"PB=422p ", 1, true},  {"PB=422p and more", 1, true}, {"PB=422p and more", 2, false},
      {"PB=422q ", 1, false}, {"PB=422p", 1, false},         {"", 1, false},
      {"pb=422p ", 1, false},
  };
  // The filler lies at 273 in version 110 and behind the 15 slots, at 573,
  // in versions 106 and 108; version 104 has none and is read as stored.
  for (std::uint16_t version : {104, 106, 108, 110}) {
    for (const auto& c : cases) {
      RawFilePlan s;
      s.version = version;
      s.filler = c.filler;
      s.channels.resize(2);
      s.channels[1].typecode = c.typecode;
      s.channels[1].blocks = {sample_block({8, 9}), sample_block({-8, -9})};
      const auto img = build_raw(s);
      if (version != 104) {
        // Checks the built image first, since a filler written to the wrong place would look just
        // like a channel that needs no correction. 573 is 270 + 15 * 20 + 3.
        ASSERT_EQ(img.str().substr(version == 110 ? 273 : 573, std::strlen(c.filler)), c.filler);
      }
      auto fd = open(put("a.raw", img));
      RawRuns r = rawread(fd, 1);
      ASSERT_TRUE(r.ok()) << c.filler;
      Bytes all;
      for (const auto& run : r.runs) all.insert(all.end(), run.begin(), run.end());
      const bool corrects = c.corrects && version != 104;
      EXPECT_EQ(all, le16(corrects ? corrected : stored))
          << version << " '" << c.filler << "' typecode " << int{c.typecode};
    }
  }
}

TEST(RawFixup, ShiftsRightWithSign) {
  EXPECT_EQ(_fixup(le16({32767, -32768, 7, -1, -9, 8})), le16({4095, -4096, 0, -1, -2, 1}));
}

TEST_F(RawFiles, DamagedChainsAreReadFailures) {
  RawFilePlan s;
  s.channels.resize(1);
  s.channels[0].blocks = {sample_block({1, 2}), sample_block({3, 4}), sample_block({5, 6})};
  const auto base = build_raw(s);
  const auto& b = base.blocks[0];

  auto loop = base;
  loop.set_u32(b[2] + 10, b[0]);
  auto short_len = base;
  // 13 is one byte less than the block header itself takes.
  short_len.set_u32(b[1], 13);
  auto zero_len = base;
  zero_len.set_u32(b[1], 0);
  auto past_end = base;
  past_end.set_u32(b[2], 0x7FFFFFFF);
  auto next_past = base;
  next_past.set_u32(b[1] + 10, 1u << 30);
  auto cut = base;
  // Leaves the last block's header and two of its four payload bytes.
  cut.truncate(b[2] + 16);
  const std::pair<const char*, samples::RawImage*> cases[] = {
      {"loop", &loop},     {"short", &short_len}, {"zero", &zero_len},
      {"past", &past_end}, {"next", &next_past},  {"cut", &cut},
  };
  for (const auto& [name, img] : cases) {
    auto fd = open(put(std::string(name) + ".raw", *img));
    // One bad block fails the whole channel, even when the blocks before it were readable.
    EXPECT_EQ(rawread(fd, 0).code, kReadFailed) << name;
    EXPECT_EQ(rawreadvalues(fd, 0).code, kReadFailed) << name;
  }

  RawFilePlan v107 = s;
  v107.version = 107;
  auto fd = open(put("v107.raw", v107));
  EXPECT_EQ(rawreadall(fd).code, kReadBadVersion);
  EXPECT_EQ(rawread(fd, 0).code, kReadBadVersion);
  EXPECT_EQ(rawreadvalues(fd, 0).code, kReadBadVersion);
  EXPECT_EQ(rawparams(fd), std::nullopt);
}

TEST_F(RawFiles, OddPayloadOfCorrectedChannelFails) {
  RawFilePlan s;
  s.filler = "PB=422p ";
  s.channels.resize(1);
  s.channels[0].typecode = 1;
  samples::RawBlockPlan odd;
  // Three bytes are one sample and half of another. The shift works on whole samples, so the
  // corrected channel fails already in rawread; uncorrected bytes are handed over as they are and
  // fail only when turned into values.
  odd.payload = {1, 2, 3};
  s.channels[0].blocks = {odd};
  auto fd = open(put("a.raw", s));
  EXPECT_EQ(rawread(fd, 0).code, kReadFailed);
  s.channels[0].typecode = 0;  // read as stored, but cannot become values
  auto fd2 = open(put("b.raw", s));
  EXPECT_TRUE(rawread(fd2, 0).ok());
  EXPECT_EQ(rawreadvalues(fd2, 0).code, kReadFailed);
}

RawFilePlan with_sections(std::vector<samples::RawBlockPlan> sections) {
  RawFilePlan s;
  s.subset = 2;
  s.channels.resize(2);
  s.amplitude = std::move(sections);
  return s;
}

TEST_F(RawFiles, AmplitudeSections) {
  auto fd = open(put("a.raw", with_sections({sample_block({1234, -5, 0}), sample_block({100})})));
  auto sec = rawreadampl(fd, 0);
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->count, 3u);  // length 20
  // Amplitudes are stored in hundredths, so 1234 reads as 12.34. The flag in the next call leaves
  // out -0.05 and 0.0.
  EXPECT_EQ(rawreadamplvalues(fd, 0), (std::vector<double>{12.34, -0.05, 0.0}));
  EXPECT_EQ(rawreadamplvalues(fd, 0, true), (std::vector<double>{12.34}));
  EXPECT_EQ(rawreadamplvalues(fd, 1), (std::vector<double>{1.0}));
  EXPECT_TRUE(rawreadamplvalues(fd, 2).empty());  // the second section ends the chain

  RawFilePlan none = with_sections({sample_block({1})});
  none.subset = 0;
  auto fd0 = open(put("subset0.raw", none));
  EXPECT_EQ(rawreadampl(fd0, 0), std::nullopt);
  RawFilePlan v108 = with_sections({});
  v108.version = 108;
  auto fd108 = open(put("v108.raw", v108));
  EXPECT_EQ(rawreadampl(fd108, 0), std::nullopt);
  auto fdempty = open(put("empty.raw", with_sections({})));  // offset word 0
  EXPECT_EQ(rawreadampl(fdempty, 0), std::nullopt);
}

TEST_F(RawFiles, DamagedAmplitudeSections) {
  const auto base = build_raw(with_sections({sample_block({1, 2}), sample_block({3, 4, 5})}));
  const auto& a = base.amplitude;

  auto cut_values = base;  // the second section's values end early
  // Keeps three of the six value bytes. The count still comes from the length field, (20 - 14) / 2
  // = 3, while the bytes are those really read; the values reader returns nothing when the two
  // disagree.
  cut_values.truncate(a[1] + 14 + 3);
  auto fd = open(put("cut.raw", cut_values));
  auto sec = rawreadampl(fd, 1);
  ASSERT_TRUE(sec);
  EXPECT_EQ(sec->count, 3u);
  EXPECT_EQ(sec->bytes.size(), 3u);
  EXPECT_TRUE(rawreadamplvalues(fd, 1).empty());

  auto loop = base;
  loop.set_u32(a[1] + 10, a[0]);
  auto fdl = open(put("loop.raw", loop));
  // Section 5 of a two-section chain could only be reached by going round the loop, so the walk
  // has to notice the repeat and give up.
  EXPECT_EQ(rawreadampl(fdl, 5), std::nullopt);

  // A section shorter than its header fails only as the channel's own: the
  // walk to a later channel uses just its nextoffset.
  auto tiny = base;
  tiny.set_u32(a[0], 10);
  auto fdt = open(put("tiny.raw", tiny));
  EXPECT_EQ(rawreadampl(fdt, 0), std::nullopt);
  EXPECT_EQ(rawreadamplvalues(fdt, 1), (std::vector<double>{0.03, 0.04, 0.05}));
  auto zero = base;
  zero.set_u32(a[0], 0);
  auto fdz = open(put("zero.raw", zero));
  EXPECT_EQ(rawreadampl(fdz, 0), std::nullopt);
  EXPECT_EQ(rawreadamplvalues(fdz, 1), (std::vector<double>{0.03, 0.04, 0.05}));

  auto huge = base;  // a length far past the end reads only what is there
  huge.set_u32(a[1], 0xFFFFFFF0u);
  auto fdh = open(put("huge.raw", huge));
  auto h = rawreadampl(fdh, 1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->bytes.size(), 6u);
  EXPECT_TRUE(rawreadamplvalues(fdh, 1).empty());
}

}  // namespace
}  // namespace talvo::raw::testing
