/*
 * Checks how control blocks are turned into events, initial sites, file summaries and printed
 * listings. A control block has an 8-byte header, its length at 0 and the next block's offset at
 * 4, followed by entries of 16 bytes or more whose longer texts run on in an extension. The same
 * chain is read by _raw_events, which fails as a whole on damage, and by rawcb, which keeps the
 * entries it reached and reports a code. The header is read at the file's current position, so
 * tests that reuse an open file seek to 0 first.
 */
#include "formats/raw/control.h"

#include <gtest/gtest.h>

#include "formats/raw/header.h"
#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::action_word;
using samples::build_raw;
using samples::dc_entry;
using samples::event_entry;
using samples::RawControlBlockPlan;
using samples::RawFilePlan;
using samples::site_entry;
using samples::text_entry;

RawFilePlan with_control(std::vector<RawControlBlockPlan> blocks) {
  RawFilePlan s;
  s.channels = {channel_of(512)};
  s.control = std::move(blocks);
  return s;
}

TEST(RawActions, UnpackAndNames) {
  // The top four bits, the middle eight and the low four are split apart: 16386 is 0x4002 and
  // gives 4, 0, 2, while 0x0060 gives 0, 6, 0.
  EXPECT_EQ(unpack_action(61440), (Action{15, 0, 0}));
  EXPECT_EQ(unpack_action(16386), (Action{4, 0, 2}));
  EXPECT_EQ(unpack_action(0x0060), (Action{0, 6, 0}));
  EXPECT_EQ(unpack_action(0xFFFF), (Action{15, 255, 15}));
  EXPECT_EQ(action_name(20), "Quit");
  // A number without a name of its own is shown as y and the number.
  EXPECT_EQ(action_name(21), "y21");
  EXPECT_EQ(action_name(33), "y33");
  EXPECT_EQ(cbGrp[8], "HiFr");
}

TEST_F(RawFiles, NoControlBlock) {
  auto fd = open(put("a.raw", with_control({})));
  // Offset 0 means the file has no control block. That is a valid, empty result and must not be
  // confused with a failed read.
  auto ev = _raw_events(fd, 0);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->events.empty());
  EXPECT_EQ(ev->sites, (InitialSites{0, {"", "", "", ""}}));
  fd.seek(0);
  auto hd = read_headr(fd);
  auto info = _comn_info(fd, *hd);
  ASSERT_TRUE(info);
  // Each of the four streams adds a space and then its site, so four empty sites still leave four
  // spaces.
  EXPECT_EQ(info->sites, "    ");
  EXPECT_EQ(info->first, FirstText(std::string()));
  auto cb = rawcb("c:/raw/a.raw");
  EXPECT_TRUE(cb.entries.empty());
  EXPECT_EQ(cb.code, 0);
}

// Site entries are kept apart from the events: the two blocks with entries hold seven in all, but
// only five events are expected.
TEST_F(RawFiles, EventsSitesAndTexts) {
  // "Baseline" in the data bytes, " run" and four zero bytes in the extension.
  auto baseline = text_entry(action_word(15, 19, 0), 700, std::string("Baseline run\0\0\0\0", 16));
  RawControlBlockPlan first{
      {site_entry(0, 0, "C3-A1"), site_entry(2, 0, "P3-A1"), event_entry(0, 1, "Go"), dc_entry(0, 5, 2.5)}};
  RawControlBlockPlan empty;  // header only
  RawControlBlockPlan second{{baseline, event_entry(17, 800), event_entry(20, 900)}};
  auto fd = open(put("a.raw", with_control({first, empty, second})));
  fd.seek(0);
  auto hd = read_headr(fd);
  ASSERT_TRUE(hd);
  ASSERT_EQ(baseline.text.size(), 16u);
  auto ev = _raw_events(fd, hd->cboffset);
  ASSERT_TRUE(ev);
  const std::vector<Event> want = {
      {0, 1, std::string("Go")},
      {6, 5, DcValue{0, 2.5}},
      {19, 700, std::string("Baseline run")},
      {17, 800, {}},
      {20, 900, {}},
  };
  EXPECT_EQ(ev->events, want);
  // The 3 is the highest stream with a site plus one, not the number of sites: streams 0 and 2 are
  // named, stream 1 stays empty.
  EXPECT_EQ(ev->sites, (InitialSites{3, {"C3-A1", "", "P3-A1", ""}}));
  auto info = _comn_info(fd, *hd);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sites, " C3-A1  P3-A1 ");
  EXPECT_EQ(info->first, FirstText(std::string("Go")));

  auto cb = rawcb("c:/raw/a.raw");
  EXPECT_EQ(cb.code, 0);
  ASSERT_EQ(cb.entries.size(), 7u);
  // 24 is 8 bytes of entry head, 8 data bytes and 8 bytes of extension. Here the text keeps its
  // trailing zero bytes, which the event list above drops.
  EXPECT_EQ(cb.entries[4].length, 24);
  EXPECT_EQ(cb.entries[4].action, 0xF130);
  EXPECT_EQ(std::string(cb.entries[4].text.begin(), cb.entries[4].text.end()),
            std::string("Baseline run\0\0\0\0", 16));

  auto info_all = rawinfofd(fd);  // positioned at the end: not a header
  EXPECT_EQ(info_all.code, kInfoFailed);
  fd.seek(0);
  info_all = rawinfofd(fd);
  ASSERT_TRUE(info_all.summary);
  EXPECT_EQ(info_all.summary->length, 512);
  EXPECT_EQ(info_all.summary->clockrate, 256);
  EXPECT_EQ(info_all.summary->events.events, want);
}

TEST_F(RawFiles, SiteRules) {
  // The first site entry of a stream counts whatever its time; a later one replaces it only when
  // its time is near the start. In the last case A at 900 is taken first, B at 1 and C at 2
  // replace it, and D at 60 comes too late.
  struct Case {
    std::vector<std::pair<std::uint32_t, const char*>> entries;  // (time, site) on stream 1
    const char* want;
  } cases[] = {
      {{{0, "A"}, {2, "B"}}, "B"},
      {{{0, "A"}, {50, "B"}}, "A"},
      {{{900, "A"}}, "A"},
      {{{900, "A"}, {1, "B"}, {2, "C"}, {60, "D"}}, "C"},
  };
  for (const auto& c : cases) {
    RawControlBlockPlan cb;
    for (auto [t, site] : c.entries) cb.entries.push_back(site_entry(1, t, site));
    auto fd = open(put("a.raw", with_control({cb})));
    auto hd = read_headr(fd);
    auto ev = _raw_events(fd, hd->cboffset);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->sites, (InitialSites{2, {"", c.want, "", ""}})) << c.want;
  }
}

TEST_F(RawFiles, EightCharacterSiteAfterExtendedEntry) {
  // The 16-character comment spills 8 bytes into an extension, so the site entry is found only if
  // that is stepped over. Its eight characters fill the data bytes, leaving no zero byte to end
  // the text.
  RawControlBlockPlan cb{{event_entry(0, 0, "A longer comment"), site_entry(0, 0, "ABCDEFGH")}};
  auto fd = open(put("a.raw", with_control({cb})));
  auto hd = read_headr(fd);
  auto ev = _raw_events(fd, hd->cboffset);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->sites.sites[0], "ABCDEFGH");
  EXPECT_EQ(ev->events[0].data,
            (std::variant<std::monostate, std::string, DcValue>(std::string("A longer comment"))));
}

TEST_F(RawFiles, ZeroEntryEndsTheWholeChain) {
  RawControlBlockPlan first{{event_entry(0, 0, "one"), event_entry(1, 5)}};
  // 8 + 2 * 16: the block claims both entries, so it is the zero length, not the block's end, that
  // stops the reading.
  first.length = 40;
  RawControlBlockPlan second{{event_entry(0, 9, "never")}};
  auto img = build_raw(with_control({first, second}));
  img.set_u16(img.entries[0][1], 0);  // the second entry's length
  auto fd = open(put("a.raw", img));
  auto hd = read_headr(fd);
  auto ev = _raw_events(fd, hd->cboffset);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->events, (std::vector<Event>{{0, 0, std::string("one")}}));
  auto cb = rawcb("c:/raw/a.raw");
  EXPECT_EQ(cb.code, 0);
  EXPECT_EQ(cb.entries.size(), 1u);
}

TEST_F(RawFiles, UnreadableControlChains) {
  RawControlBlockPlan first{{event_entry(0, 0, "one"), event_entry(0, 5, "a text past eight")}};
  RawControlBlockPlan second{{event_entry(1, 9)}};
  const auto base = build_raw(with_control({first, second}));

  auto head_past = base;  // the first block claims more entries than the file holds
  head_past.set_u32(base.control[1], 200000);
  // Leaves the block header and 10 of the first entry's 16 bytes.
  head_past.truncate(base.control[1] + 8 + 10);
  auto ext_past = base;  // the extension runs past the end
  ext_past.set_u16(base.entries[0][1], 60000);
  // Ends the chain here, so that the oversized extension is the only thing left to fail on.
  ext_past.set_u32(base.control[0] + 4, 0);
  auto hdr_past = base;  // the next block lies past the end
  hdr_past.set_u32(base.control[0] + 4, 1u << 30);
  for (auto* img : {&head_past, &ext_past, &hdr_past}) {
    auto fd = open(put("bad.raw", *img));
    auto hd = read_headr(fd);
    EXPECT_FALSE(_raw_events(fd, hd->cboffset));
    fd.seek(0);
    EXPECT_EQ(rawinfofd(fd).code, kInfoFailed);
    auto cb = rawcb("c:/raw/bad.raw");
    EXPECT_EQ(cb.code, kInfoFailed);
    EXPECT_FALSE(cb.entries.empty());  // the entries read so far stand
  }

  auto loop = base;  // the second block leads back to the first: the chain ends
  loop.set_u32(base.control[1] + 4, base.control[0]);
  auto fd = open(put("loop.raw", loop));
  auto hd = read_headr(fd);
  auto ev = _raw_events(fd, hd->cboffset);
  ASSERT_TRUE(ev);
  // Two entries from the first block and one from the second; going back to the first must not add
  // its entries again.
  EXPECT_EQ(ev->events.size(), 3u);
  EXPECT_EQ(rawcb("c:/raw/loop.raw").entries.size(), 3u);
}

TEST_F(RawFiles, SummaryWalkOfFirstChannel) {
  RawFilePlan s = with_control({});
  s.channels[0].blocks.push_back(samples::sample_block({1, 2, 3}));
  auto img = build_raw(s);
  auto fd = open(put("a.raw", img));
  // 512 + 3 samples over both blocks of the first channel.
  EXPECT_EQ(rawinfofd(fd).summary->length, 515);

  auto tiny = img;  // a block shorter than its header ends the walk
  tiny.set_u32(img.blocks[0][1], 4);
  auto fdt = open(put("tiny.raw", tiny));
  EXPECT_EQ(rawinfofd(fdt).summary->length, 512);

  auto loop = img;
  loop.set_u32(img.blocks[0][1] + 10, img.blocks[0][0]);
  auto fdl = open(put("loop.raw", loop));
  // The summary counts a block once and stops at the loop without failing, unlike rawread, which
  // gives kReadFailed for such a chain.
  EXPECT_EQ(rawinfofd(fdl).summary->length, 515);

  auto r = rawinfo("c:/raw/a.raw");
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.summary);
  auto missing = rawinfo("c:/raw/missing.raw");
  // Only a file that can't be opened sets cannot_open; the version 112 file below opens and fails
  // with the code alone.
  EXPECT_TRUE(missing.cannot_open);
  EXPECT_EQ(missing.code, kInfoFailed);
  RawFilePlan v112 = s;
  v112.version = 112;
  put("v112.raw", v112);
  EXPECT_EQ(rawinfo("c:/raw/v112.raw").code, kInfoFailed);
  EXPECT_EQ(rawcb("c:/raw/v112.raw").code, kInfoFailed);

  auto fd2 = open(put("b.raw", img));
  rawinfofd(fd2, 0, true);
  EXPECT_EQ(fd2.size(), 0u);  // closed
}

TEST_F(RawFiles, ControlListingLines) {
  RawControlBlockPlan cb{{text_entry(action_word(15, 33, 2), 7, "x"), site_entry(1, 0, "C4-A2")}};
  auto img = build_raw(with_control({cb, {}}));
  put("a.raw", img);
  ::testing::internal::CaptureStdout();
  auto listing = rawcb("c:/raw/a.raw", 2);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(listing.entries.size(), 2u);
  char line[128];
  // The expected lines take their offsets from the built image, so they hold wherever the builder
  // puts the entries. Stream 2 follows the action name, and the text is padded with spaces.
  std::snprintf(line, sizeof line, "cb @ %6u Event y33    2 x               ", img.entries[0][0]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  std::snprintf(line, sizeof line, "cb @ %6u Site  Set    1 C4-A2           ", img.entries[0][1]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_NE(out.find("cb starts at " + std::to_string(img.control[0])), std::string::npos);
  EXPECT_NE(out.find("(next cb at " + std::to_string(img.control[1]) + ")"), std::string::npos);
}

TEST_F(RawFiles, ControlListingOfGivenFileLeavesItOpen) {
  RawControlBlockPlan cb{{event_entry(1, 3)}};
  auto fd = open(put("a.raw", with_control({cb})));
  // Any position will do: with a file passed in, rawcb finds the header itself and doesn't use the
  // path.
  fd.seek(500);
  auto listing = rawcb("ignored", 0, &fd);
  EXPECT_EQ(listing.code, 0);
  EXPECT_EQ(listing.entries.size(), 1u);
  // A closed file would report size 0.
  EXPECT_GT(fd.size(), 0u);
}

}  // namespace
}  // namespace talvo::raw::testing
