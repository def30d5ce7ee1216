/*
 * Checks the code that writes raw files or summarises folders of them: pseudo files made from
 * lists of values, partial copies cut to a sample range, and the folder listing. Written files are
 * checked twice, byte by byte at fixed offsets and again through the readers, so a mistake shared
 * by writer and reader still shows up in the bytes. The partial-copy tests start from an image
 * with known sample values and derive the moved block headers from it. Result codes are compared
 * together with whether an output file exists, since some codes leave a file behind and others
 * must not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "formats/raw/channels.h"
#include "formats/raw/control.h"
#include "formats/raw/header.h"
#include "formats/raw/listing.h"
#include "formats/raw/partial.h"
#include "formats/raw/pseudo.h"
#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::build_raw;
using samples::RawControlBlockPlan;
using samples::RawFilePlan;
using samples::site_entry;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The offset must lie inside the string with all four bytes, because the optional result is used
// without a check.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  return *platform::load_le<std::uint32_t>(platform::as_bytes(b), at);
}
std::uint16_t u16_at(const std::string& b, std::size_t at) {
  return *platform::load_le<std::uint16_t>(platform::as_bytes(b), at);
}

// The sample names its origin: before scaling, channel 2's sample 7 is 2007, so swapped channels
// or shifted samples show up in a comparison.
std::vector<std::vector<double>> channels(std::size_t n, std::size_t samples) {
  std::vector<std::vector<double>> d(n);
  for (std::size_t k = 0; k < n; ++k)
    for (std::size_t i = 0; i < samples; ++i) d[k].push_back(static_cast<double>(k * 1000 + i) * 0.06904);
  return d;
}

TEST_F(RawFiles, PseudoFileOfFourChannels) {
  ASSERT_EQ(create_pseudo_file("c:/raw/p4.raw", 256, channels(4, 100)), kPseudoOk);
  const std::string b = slurp(host("p4.raw"));
  // 654 bytes of headers and slots, 72 of control block and four blocks of 14 + 2 * 100 = 214
  // bytes.
  ASSERT_EQ(b.size(), 1582u);
  EXPECT_EQ(b.substr(0, 4), "RAWD");
  EXPECT_EQ(u16_at(b, 4), 110);
  EXPECT_EQ(b.substr(118, 8), std::string("CCCCIRI\0", 8));
  EXPECT_EQ(u32_at(b, 262), 654u);  // cboffset
  EXPECT_EQ(u32_at(b, 266), 214u);  // maxblocksize
  // 8 bytes of header and four site entries of 16 bytes.
  EXPECT_EQ(u32_at(b, 654), 72u);   // control block length
  EXPECT_EQ(b[270], 5);             // lcode
  EXPECT_EQ(b[272], 'M');
  EXPECT_EQ(u32_at(b, 290), 733184u);
  EXPECT_EQ(u32_at(b, 326), 334u);
  // The first block follows the control block at 654 + 72 = 726, and the others come 214 bytes
  // apart.
  const std::uint32_t want[] = {726, 940, 1154, 1368};
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(u32_at(b, 334 + 20 * k + 16), want[k]) << k;
    EXPECT_EQ(u32_at(b, want[k]), 214u) << k;
  }
  EXPECT_EQ(b.substr(334 + 80, 320 - 80), std::string(240, '\0'));  // unused slots
  // 100 samples at 256 per second last about 0.4 seconds; the length is rounded up to whole
  // seconds.
  EXPECT_EQ(rawdate("c:/raw/p4.raw"), "2014-06-15 12:00 { 0:01}");

  auto fd = open("c:/raw/p4.raw");
  auto ev = _raw_events(fd, 654);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->sites, (InitialSites{4, {"C3-A1", "C4-A2", "P3-A1", "P4-A2"}}));
  auto v = rawreadvalues(fd, 2);
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v.values.size(), 100u);
  // Storing a value as a 16-bit integer loses part of it, so the value read back may differ by up
  // to 0.06904.
  EXPECT_NEAR(v.values[7], 2007 * 0.06904, 0.06904);

  ASSERT_EQ(create_pseudo_file("c:/raw/p4c.raw", 256, channels(4, 100), "Test"), kPseudoOk);
  const std::string c = slurp(host("p4c.raw"));
  // The comment becomes a first entry of 16 bytes: the control block grows from 72 to 88, and the
  // first data block moves from 726 to 742.
  EXPECT_EQ(u32_at(c, 654), 88u);
  EXPECT_EQ(u32_at(c, 334 + 16), 742u);
  EXPECT_EQ(u16_at(c, 654 + 8 + 2), 61440);
}

TEST_F(RawFiles, PseudoFileEvensChannels) {
  auto three = channels(3, 50);
  ASSERT_EQ(create_pseudo_file("c:/raw/p3.raw", 128, three), kPseudoOk);
  ASSERT_EQ(three.size(), 4u);  // the caller's list grows by the repeated channel
  EXPECT_EQ(three[3], three[2]);
  auto fd = open("c:/raw/p3.raw");
  auto p = rawparams(fd);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->numberofchannels, 4);
  EXPECT_EQ(rawread(fd, 3).runs, rawread(fd, 2).runs);  // the third repeated
  auto ev = _raw_events(fd, 654);
  // The added channel repeats the samples of the third but gets the fourth default site.
  EXPECT_EQ(ev->sites.sites[3], "P4-A2");

  ASSERT_EQ(create_pseudo_file("c:/raw/p1.raw", 128, channels(1, 50)), kPseudoOk);
  const std::string b = slurp(host("p1.raw"));
  // One channel is evened to two, and this file is written as version 106, whose 15 slots start at
  // 270 and end at 570. The extra header and the control block come behind them, so the offsets
  // differ from the four-channel file above.
  EXPECT_EQ(u16_at(b, 4), 106);
  EXPECT_EQ(b.substr(118, 6), std::string("CCIRI\0", 6));
  EXPECT_EQ(u32_at(b, 262), 594u);
  EXPECT_EQ(u32_at(b, 594), 40u);  // two site entries of 16 bytes
  EXPECT_EQ(b[570], 5);            // extra header behind the 15 slots
  EXPECT_EQ(u32_at(b, 590), 733184u);
  // 594 + 40: the first data block follows the control block.
  EXPECT_EQ(u32_at(b, 270 + 16), 634u);
  // The open file is still p3.raw, written with 128 as its rate.
  EXPECT_EQ(rawheaderfield(fd, "CLOCKRATE"), HeaderValue(std::int64_t{128}));
}

TEST(RawPseudo, ControlBlockAndConversion) {
  // An empty block is just its header: length 8 and next offset 0.
  auto cb = _makecb("", {});
  EXPECT_EQ(cb, (Bytes{8, 0, 0, 0, 0, 0, 0, 0}));
  auto nine = _makecb("123456789", {});
  // The entry has 8 bytes of head and nine characters filled up to an even ten. The eighth
  // character is the last of the data bytes, and the ninth begins the extension.
  ASSERT_EQ(nine.size(), 8u + 18u);
  EXPECT_EQ(nine[8], 18);  // entry length
  EXPECT_EQ(nine[8 + 8 + 7], '8');
  EXPECT_EQ(nine[8 + 16], '9');
  EXPECT_EQ(nine[8 + 17], 0);  // filled to 10 text bytes

  // With a scale factor, values beyond the 16-bit range are clipped to its ends: 3000.0 becomes
  // 32767 and -3000.0 becomes -32768. The length of 24 is 14 + 5 * 2.
  auto block = _reformat(DUMMYSCALEFACTOR, {3000.0, 1.0, -1.0, -3000.0, 0.0});
  ASSERT_TRUE(block);
  Bytes want = {24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes stored = samples::le16({32767, 14, -14, -32768, 0});
  want.insert(want.end(), stored.begin(), stored.end());
  EXPECT_EQ(*block, want);
  auto unchanged = _reformat(std::nullopt, {5.0, -32768.0});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(Bytes(unchanged->begin() + 14, unchanged->end()), samples::le16({5, -32768}));
  // Without a scale factor nothing is rounded or clipped: a fraction or a value outside 16 bits
  // makes the conversion fail.
  EXPECT_FALSE(_reformat(std::nullopt, {1.5}));
  EXPECT_FALSE(_reformat(std::nullopt, {40000.0}));
}

TEST_F(RawFiles, PseudoFileEdgeCases) {
  // Channels are cut to the first channel's count; a shorter one keeps its own.
  std::vector<std::vector<double>> d = {{1, 2, 3}, {1, 2, 3, 4, 5}, {1}, {1, 2}};
  ASSERT_EQ(
      create_pseudo_file("c:/raw/mixed.raw", 100, d, "", kDefaultSites, std::vector<double>{1, 1, 1, 1}),
      kPseudoOk);
  auto fd = open("c:/raw/mixed.raw");
  EXPECT_EQ(rawreadvalues(fd, 1).values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(rawreadvalues(fd, 2).values, (std::vector<double>{1}));
  EXPECT_EQ(rawreadvalues(fd, 3).values, (std::vector<double>{1, 2}));

  EXPECT_EQ(create_pseudo_file("c:/raw/none.raw", 100, {}), kPseudoBadData);
  auto many = channels(17, 4);
  EXPECT_EQ(create_pseudo_file("c:/raw/many.raw", 100, many), kPseudoBadData);
  EXPECT_EQ(many.size(), 17u);  // not evened when nothing is written
  EXPECT_EQ(create_pseudo_file("c:/raw/frac.raw", 100, {{0.5}}, "", kDefaultSites, std::vector<double>{1}),
            kPseudoBadData);
  EXPECT_FALSE(std::filesystem::exists(host("many.raw")));
  EXPECT_EQ(create_pseudo_file("c:/nofolder/x/y.raw", 100, channels(2, 4)), kPseudoCannotCreate);
}

// Samples of the first block equal their own index, so the first value of a cut block tells where
// the cut was made. That block takes 14 + 600 = 614 bytes, and a second block of two samples shows
// whether the chain still holds.
RawFilePlan partial_source(std::uint16_t version, std::uint8_t subset) {
  RawFilePlan s;
  s.version = version;
  s.channels.resize(2);
  for (auto& c : s.channels) {
    std::vector<std::int16_t> v(300);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(i);
    c.blocks = {samples::sample_block(v), samples::sample_block({1, 2})};
    c.subset = subset;
  }
  return s;
}

TEST_F(RawFiles, PartialCopyMovesFirstBlocks) {
  for (std::uint16_t version : {104, 106, 108, 110}) {
    // The slot of channel k lies at 270 + 20 k, or 334 + 20 k in version 110.
    const std::uint32_t slot0 = version == 110 ? 334 : 270;
    for (std::uint8_t subset : {1, 2}) {
      const std::string row = std::to_string(version) + " subset " + std::to_string(subset);
      auto img = build_raw(partial_source(version, subset));
      // Move the first block of channel 0 to 5000, as in a real recording.
      const std::uint32_t old_at = img.blocks[0][0];
      // The copy takes the block header along, so the moved block still leads to the channel's
      // second block.
      Bytes block(img.bytes.begin() + old_at, img.bytes.begin() + old_at + 614);
      img.bytes.resize(5000 + 614, 0);
      std::copy(block.begin(), block.end(), img.bytes.begin() + 5000);
      img.set_u32(slot0 + 16, 5000);
      const auto old_path = put("src.raw", img);

      ASSERT_EQ(MakeRawPartial("c:/raw/part.raw", old_path, 100, 199), kPartialOk) << row;
      const std::string b = slurp(host("part.raw"));
      // The new header is written inside the old block, just before the first kept sample, and no
      // data moves. At full rate sample 100 lies 200 bytes in, giving 5200; with subset 2 the
      // channel has half as many samples, so it is 100 bytes in, giving 5100.
      const std::uint32_t at = subset == 1 ? 5200 : 5100;
      EXPECT_EQ(u32_at(b, slot0 + 16), at) << row;
      // 100 kept samples make 14 + 200 = 214; at half rate 50 samples make 114.
      EXPECT_EQ(u32_at(b, at), subset == 1 ? 214u : 114u) << row;
      EXPECT_EQ(u32_at(b, at + 10), img.blocks[0][1]) << row;  // later blocks stay linked
      const std::uint32_t at1 = img.blocks[1][0] + (subset == 1 ? 200 : 100);
      EXPECT_EQ(u32_at(b, slot0 + 20 + 16), at1) << row;
      EXPECT_EQ(u32_at(b, at1), subset == 1 ? 214u : 114u) << row;
      EXPECT_EQ(b.substr(14, 13), std::string("STDYDATAPOOL\0", 13)) << row;
      EXPECT_EQ(b.substr(46, 15), std::string("c:/raw/src.raw\0", 15)) << row;

      auto fd = open("c:/raw/part.raw");
      for (unsigned k = 0; k < 2; ++k) {
        auto runs = rawread(fd, k);
        ASSERT_TRUE(runs.ok()) << row;
        const std::int16_t first = subset == 1 ? 100 : 50;
        EXPECT_EQ(*platform::load_le<std::int16_t>(runs.runs[0], 0), first) << row << " channel " << k;
      }
    }
  }
}

TEST_F(RawFiles, PartialCopyClientFieldsOnly) {
  auto img = build_raw(partial_source(108, 1));
  const std::string long_name(69, 'x');
  const std::string old_path = "c:/raw/" + long_name + ".raw";  // 80 characters
  ASSERT_EQ(old_path.size(), 80u);
  img.write(host(long_name + ".raw"));
  ASSERT_EQ(MakeRawPartial("c:/raw/copy.raw", old_path), kPartialOk);
  const std::string b = slurp(host("copy.raw"));
  ASSERT_EQ(b.size(), img.bytes.size());
  // The path field holds 64 bytes but keeps at most 60 characters, taken from the end, so the
  // first 20 of these 80 are dropped and four zero bytes follow.
  EXPECT_EQ(b.substr(46, 64), old_path.substr(20) + std::string(4, '\0'));
  // Without a range, the slots and blocks behind the client fields stay as they were.
  EXPECT_EQ(b.substr(110), img.str().substr(110));
  EXPECT_EQ(b.substr(0, 14), img.str().substr(0, 14));
}

TEST_F(RawFiles, PartialCopyCodes) {
  auto good = build_raw(partial_source(110, 1));
  auto not_rawd = partial_source(110, 1);
  not_rawd.filetype = "DWAR";
  auto v112 = partial_source(110, 1);
  v112.version = 112;
  auto short_header = good;
  short_header.truncate(100);
  struct Case {
    const char* name;
    samples::RawImage img;
    int code;
  } cases[] = {
      {"short.raw", short_header, kPartialShortHeader},
      {"type.raw", build_raw(not_rawd), kPartialNotRawd},
      {"v112.raw", build_raw(v112), kPartialBadVersion},
  };
  for (auto& c : cases) {
    const auto path = put(c.name, c.img);
    EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", path, 1, 2), c.code) << c.name;
    EXPECT_FALSE(std::filesystem::exists(host("out.raw"))) << c.name;
  }
  EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", "c:/raw/missing.raw"), kPartialCannotOpen);
  // The range is refused before the output file is created.
  EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", put("good.raw", good), 5, 4), kPartialBadRange);
  EXPECT_FALSE(std::filesystem::exists(host("out.raw")));

  auto zero = good;  // channel 0's first block has length 0; channel 1 still moves
  zero.set_u32(good.blocks[0][0], 0);
  EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", put("zero.raw", zero), 10, 19), kPartialZeroBlock);
  // 354 + 16 is the block offset in channel 1's slot. Sample 10 lies 20 bytes in, so this channel
  // was cut although the call returned a code for channel 0.
  EXPECT_EQ(u32_at(slurp(host("out.raw")), 354 + 16), good.blocks[1][0] + 20);

  auto past = good;  // channel 1's first block lies past the end
  past.set_u32(good.slot(1) + 16, 1u << 30);
  EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", put("past.raw", past), 10, 19), kPartialShortBlock);

  // A range past the first block is cut to it: the header stays inside.
  EXPECT_EQ(MakeRawPartial("c:/raw/out.raw", put("good.raw", good), 250, 400), kPartialRangeCut);
  const std::string b = slurp(host("out.raw"));
  // Sample 250 lies 500 bytes in, and the end is cut from 400 to 299, which leaves 50 samples or
  // 100 bytes.
  EXPECT_EQ(u32_at(b, 334 + 16), good.blocks[0][0] + 500);
  EXPECT_EQ(u32_at(b, good.blocks[0][0] + 500), 14u + 100u);
  EXPECT_EQ(b.size(), good.bytes.size());
}

TEST_F(RawFiles, PartialCopyRangeEdges) {
  // Channel 0's first block holds 300 samples (600 bytes) at full rate or at
  // half rate (subset 2). The new header lies `at` bytes into the old block.
  constexpr std::int64_t kMax = INT64_MAX;
  // A length of 14 is a block without samples. For start 300 the header lands at 600 and fills the
  // last 14 of the block's 614 bytes, the furthest it can go. The INT64_MAX rows need the range
  // cut to the block before one is added or samples become bytes, as either step would overflow.
  // In the {2, 1, 1} row, one sample at half rate comes to none, which still counts as success.
  struct Case {
    std::uint8_t subset;
    std::int64_t start, end;
    int code;
    std::uint32_t at, length;
  } cases[] = {
      {1, 0, 0, kPartialOk, 0, 16},
      {1, 1, 1, kPartialOk, 2, 16},
      {1, 299, 299, kPartialOk, 598, 16},
      {1, 300, 300, kPartialRangeCut, 600, 14},
      {1, 0, kMax, kPartialRangeCut, 0, 614},
      {1, 1, kMax, kPartialRangeCut, 2, 612},
      {1, 1000, kMax, kPartialRangeCut, 600, 14},
      {1, kMax, kMax, kPartialRangeCut, 600, 14},
      {1, kMax - 1, kMax, kPartialRangeCut, 600, 14},
      {2, 0, kMax, kPartialRangeCut, 0, 614},
      {2, 1, 1, kPartialOk, 0, 14},
      {1, 5, 4, kPartialBadRange, 0, 0},
      {1, kMax, 0, kPartialBadRange, 0, 0},
      {1, -1, 5, kPartialBadRange, 0, 0},
      {1, INT64_MIN, kMax, kPartialBadRange, 0, 0},
  };
  for (const auto& c : cases) {
    const auto img = build_raw(partial_source(110, c.subset));
    const auto old_path = put("src.raw", img);
    // Removes the file of the row before, which would otherwise make the existence check fail for
    // a refused range.
    std::filesystem::remove(host("part.raw"));
    const std::string row =
        std::to_string(c.start) + ".." + std::to_string(c.end) + " subset " + std::to_string(c.subset);
    ASSERT_EQ(MakeRawPartial("c:/raw/part.raw", old_path, c.start, c.end), c.code) << row;
    if (c.code == kPartialBadRange) {
      EXPECT_FALSE(std::filesystem::exists(host("part.raw"))) << row;
      continue;
    }
    const std::string b = slurp(host("part.raw"));
    ASSERT_EQ(b.size(), img.bytes.size()) << row;
    const std::uint32_t at = img.blocks[0][0] + c.at;
    EXPECT_EQ(u32_at(b, 334 + 16), at) << row;
    EXPECT_EQ(u32_at(b, at), c.length) << row;
    auto fd = open("c:/raw/part.raw");
    auto runs = rawread(fd, 0);
    ASSERT_TRUE(runs.ok()) << row;
    // A block without samples still gives a run, an empty one, so the first run can be looked at
    // in these rows too.
    EXPECT_EQ(runs.runs[0].size(), c.length - 14u) << row;
  }
}

TEST_F(RawFiles, FolderListing) {
  auto root = drives_.drive('c') / "client";
  RawFilePlan a;
  // 76800 samples at 256 per second are 300 seconds, shown as 5:00.
  a.channels = {channel_of(76800)};
  a.lcode = 2;
  a.control = {RawControlBlockPlan{
      {site_entry(0, 0, "C3-A1"), site_entry(1, 0, "C4-A2"), samples::event_entry(0, 0, "Hello")}}};
  build_raw(a).write(root / "Beta" / "one.RAW");
  RawFilePlan b = a;
  b.version = 104;
  b.formatstring = "CCIRI";
  b.control = {RawControlBlockPlan{{samples::dc_entry(1, 0, 2.5), samples::event_entry(0, 0, "Later")}}};
  build_raw(b).write(root / "alpha" / "two.raw");
  auto broken = build_raw(a);
  // Leaves the 8-byte block header and 12 of the first entry's 16 bytes, so the file is left out
  // of the list and only reported in the printed output.
  broken.truncate(broken.control[0] + 20);  // ends inside its control block
  broken.write(root / "alpha" / "broken.raw");
  build_raw(a).write(root / "alpha" / "Notes.txt");
  build_raw(a).write(root / "protocol" / "six.raw");

  ::testing::internal::CaptureStdout();
  auto list = rawlist("c:/client", std::nullopt, 0, true, true);
  const std::string dbg = ::testing::internal::GetCapturedStdout();
  // Of the five files, Notes.txt has the wrong extension and broken.raw can't be read. The
  // extension matches in either case, and lines come sorted by folder name in lower case, while
  // paths keep the case on disk.
  ASSERT_EQ(list.lines.size(), 3u);
  ASSERT_EQ(list.paths.size(), 3u);
  // Without site entries their columns are filled with 16 spaces. The DC entry stands before the
  // text in the control block, so it is the one shown, with its stream and value.
  EXPECT_EQ(list.lines[0],
            "alpha 2014-06-15 12:00 { 5:00}  " + std::string(16, ' ') + " DC 1 2.5 (CCIRI:two.raw)");
  EXPECT_EQ(list.paths[0], "c:\\client\\alpha\\two.raw");
  EXPECT_EQ(list.lines[1], "beta 2014-06-15 12:00 { 5:00} * C3-A1 C4-A2     Hello (CCCCIRI:one.RAW)");
  EXPECT_EQ(list.paths[1], "c:\\client\\Beta\\one.RAW");
  EXPECT_EQ(list.lines[2].substr(0, 9), "protocol ");
  EXPECT_NE(dbg.find("final error"), std::string::npos) << dbg;

  // The folder filter ignores case.
  auto only = rawlist("c:/client", "ALPHA");
  ASSERT_EQ(only.lines.size(), 1u);
  EXPECT_EQ(only.lines[0].substr(0, 6), "alpha ");
  EXPECT_EQ(only.lines[0].back(), ' ');  // an empty path note

  // The folder as given, each slash turned into one backslash.
  for (const char* given : {"c:/client/", "c:\\client\\", "c:\\client"}) {
    auto slash = rawlist(given, "alpha");
    ASSERT_EQ(slash.paths.size(), 1u) << given;
    EXPECT_EQ(slash.paths[0], "c:\\client\\alpha\\two.raw") << given;
  }

  RawFilePlan two = a;
  build_raw(two).write(root / "ab" / "x.raw");
  auto ab = rawlist("c:/client", "ab");
  ASSERT_EQ(ab.lines.size(), 1u);
  // A folder name is padded to four characters before the separating space, so ab is followed by
  // three.
  EXPECT_EQ(ab.lines[0].substr(0, 8), "ab   201");
}

}  // namespace
}  // namespace talvo::raw::testing
