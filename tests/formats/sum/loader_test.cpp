/*
 * Builds SUM images with SumBuilder, loads them and compares the resulting SumFile and the printed
 * text with expected values. Many cases go from memory through load, which hands back both the
 * record and the messages; later ones use an open FILE, a drive path or two threads, and check
 * that disk and memory agree. Many expected strings hold offsets, so they rest on the layout: the
 * block chain starts at byte 373 in version 118 and at 292 in versions 106 and 114. Changing a
 * block's size in a case therefore moves the numbers in its messages.
 */
#include "formats/sum/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "failing_source.h"
#include "formats/sum/dump.h"
#include "formats/sum/header.h"
#include "formats/sum/series.h"
#include "formats/sum/sumdate.h"
#include "samples/install_tree.h"
#include "samples/sum_builder.h"
#include "support/descriptors.h"
#include "support/temp_drives.h"

namespace {

using talvo::platform::Bytes;
using namespace talvo::samples;
using namespace talvo::sum;
using ::testing::HasSubstr;

// Version 118 with five streams makes a DATA record ten bytes long, so data(0, 5) is a block of 58
// bytes: 8 of header and 50 of payload. The offsets expected below are sums of such blocks.
SumHeaderPlan header(int version = 118, int streams = 5) {
  SumHeaderPlan h;
  h.version = version;
  h.streams = streams;
  return h;
}

// file is empty when the image was refused, and out holds what the loader wrote to its stream, so
// one load serves both checks.
struct Loaded {
  std::optional<SumFile> file;
  std::string out;
};

// Takes prt before details, the reverse of load_sum_image. Level 0 stays silent, 1 prints messages
// and 3 adds the trace. The last number passed on, 0 here, is the one that ends header messages
// such as "t.sum 0".
Loaded load(const Bytes& b, int prt = 1, int details = 1) {
  std::ostringstream out;
  auto f = load_sum_image(MemorySource(b), details, prt, "t.sum", 0, 0, out);
  return {std::move(f), out.str()};
}

std::vector<int> starts(const std::vector<EventSeg>& events) {
  std::vector<int> s;
  for (const auto& e : events) s.push_back(e.start);
  return s;
}

TEST(Loader, FillsTheRecordFromTheHeader) {
  SumHeaderPlan h = header(118);
  h.number_periph = 3;
  h.multiplier[19] = 2.5f;
  h.cid = " JD01";
  // The explicit length keeps the bytes after the NUL; a plain literal would end at Jane. The
  // loader turns that NUL into a space, and it drops the leading blank of cid.
  h.cfull = std::string("Jane\0Doe", 8);
  h.lcode = -2;
  // Three records are the fewest the loader accepts, so a shorter DATA block would be refused
  // before any field could be checked.
  auto r = load(SumBuilder(h).data(0, 3).bytes(), 0);
  ASSERT_TRUE(r.file);
  const SumFile& f = *r.file;
  EXPECT_EQ(f.fname, "t.sum");
  EXPECT_EQ(f.version, 118);
  EXPECT_EQ(f.ucode, "JD01");
  EXPECT_EQ(f.uname, "Jane Doe");
  EXPECT_EQ(f.datecode, 732019u);
  EXPECT_EQ(f.datestring, "2005-03-14");
  EXPECT_EQ(f.timestring, "10:23");
  EXPECT_EQ(f.simpledate, "14 Mar 05");
  EXPECT_EQ(f.formatstring, "CCIRI");
  EXPECT_EQ(f.gameid, "Racer");
  EXPECT_EQ(f.lcode, -2);
  EXPECT_EQ(f.number_streams, 5);
  EXPECT_EQ(f.number_lowpass, 2);
  EXPECT_EQ(f.number_periph, 3);
  EXPECT_EQ(f.multiplier[0], 1.0);
  EXPECT_EQ(f.multiplier[19], 2.5);
  EXPECT_EQ(f.has_total_in_percent, 1);
  EXPECT_EQ(f.number_seconds, 3);
  EXPECT_EQ(f.sitelist, std::vector<std::string>{"Unknown"});
  EXPECT_EQ(r.out, "");

  // Version 110 gets the fallback values: one periph, multipliers of one and no total among the
  // percentages.
  auto old = load(SumBuilder(header(110)).data(0, 3).bytes(), 0);
  ASSERT_TRUE(old.file);
  EXPECT_EQ(old.file->number_periph, 1);
  EXPECT_EQ(old.file->multiplier, SumFile::ones());
  EXPECT_EQ(old.file->has_total_in_percent, 0);
}

TEST(Loader, RefusedFilesAndTheirMessages) {
  // 200 bytes fall short of the 292-byte header, and 40 bytes after it fall short of the 81-byte
  // extra header, so the two cuts stop different reads.
  Bytes short_header = SumBuilder(header(110)).bytes();
  short_header.resize(200);
  Bytes short_extra = SumBuilder(header(118)).bytes();
  short_extra.resize(292 + 40);
  // Changes one header field of an image that would load otherwise, so the refusal can only come
  // from that field.
  auto with = [](auto change) {
    SumHeaderPlan h = header(118);
    change(h);
    return SumBuilder(h).data(0, 10).bytes();
  };
  // Block messages carry traced offsets. With stray bytes the chain starts at 373 and the first
  // block takes 58, which gives 431 in decimal; the parser case adds the next 8-byte header and
  // gives 439. Incomplete reads print hex: 17d is 381, or 373 + 8, and 166 is 358, or 292 + 58 +
  // 8. In the last row the empty first segment has no record that could be repeated across the
  // gap.
  struct Case {
    const char* name;
    Bytes file;
    std::string line;
  } cases[] = {
      {"short header", short_header, "*****Error unpacking header t.sum 0\n"},
      {"magic", with([](SumHeaderPlan& h) { h.magic = "RAWD"; }), "*****Not a SUM file t.sum\n"},
      {"version", with([](SumHeaderPlan& h) { h.version = 119; }), "*****incorrect format t.sum\n"},
      {"short extra header", short_extra, "*****Error unpacking xtra header t.sum 0\n"},
      {"no streams", with([](SumHeaderPlan& h) { h.streams = 0; }), "*****incorrect stream count t.sum\n"},
      {"negative streams", with([](SumHeaderPlan& h) { h.streams = -5; }),
       "*****incorrect stream count t.sum\n"},
      {"bad date", with([](SumHeaderPlan& h) { h.datecode = 4000000; }),
       "*****date out of range t.sum 4000000 37380\n"},
      {"no blocks", SumBuilder(header()).bytes(), "data length = 0\n"},
      {"no DATA block", SumBuilder(header()).thresh(0, {1, 2, 3, 4, 5}).bytes(), "data length = 0\n"},
      {"stray bytes", SumBuilder(header()).data(0, 5).raw({1, 2, 3}).bytes(),
       "*****Partial block header t.sum 431\n"},
      {"size past the end", SumBuilder(header()).block_sized(8 + 100, 0, 0, Bytes(50)).bytes(),
       "*****Incomplete block read t.sum 17d\n"},
      {"size below the block header",
       SumBuilder(header(114)).data(0, 5).block_sized(4, 0, 0, Bytes(40)).bytes(),
       "*****Incomplete block read t.sum 166\n"},
      {"parser fails", SumBuilder(header()).data(0, 5).block(1, 0, Bytes(3)).bytes(),
       "******* error processing segment t.sum 439 1\n"},
      {"gap after an empty segment", SumBuilder(header()).data(0, 0).data(5, 10).bytes(),
       "*****Cannot merge segments t.sum DATA\n"},
  };
  // Each image is loaded twice: level 1 must print the expected line, possibly among others, and
  // level 0 must print nothing.
  for (const auto& c : cases) {
    auto r = load(c.file);
    EXPECT_FALSE(r.file) << c.name;
    EXPECT_THAT(r.out, HasSubstr(c.line)) << c.name;
    EXPECT_EQ(load(c.file, 0).out, "") << c.name;
  }
  // Stray bytes fail the load but show in the length scan only as {err2}.
  const Bytes stray = SumBuilder(header()).data(0, 5).raw({1, 2, 3}).bytes();
  EXPECT_EQ(sumdate_from_source(MemorySource(stray)), "2005-03-14 10:23{err2}");

  // Two records are too few, three are enough.
  EXPECT_FALSE(load(SumBuilder(header()).data(0, 1).data(1, 1).bytes()).file);
  // The limit applies to the merged total and not to a single block: 2 + 1 records pass.
  EXPECT_EQ(load(SumBuilder(header()).data(0, 2).data(2, 1).bytes()).file->number_seconds, 3);

  // At level 3 the parser's fault follows its line.
  EXPECT_THAT(load(cases[12].file, 3).out,
              HasSubstr("error processing segment t.sum 439 1\nTHRESH payload of 3 bytes"));
}

TEST(Loader, InputOutputErrors) {
  // The image is laid out as header 0 to 291, extra header 292 to 372, block header 373 to 380 and
  // payload 381 to 480. A read fails when its end passes fail_from, so 100, 300, 380 and 400 stop
  // these four reads in turn. The 7 handed to the loader comes back at the end of the two header
  // messages.
  const Bytes b = SumBuilder(header()).data(0, 10).data(10, 10).bytes();
  struct Case {
    std::uint64_t fail_from;
    std::string line;
  } cases[] = {
      {100, "*****Error reading file header t.sum 7\n"},
      {300, "*****Error reading xtra file header t.sum 7\n"},
      {380, "*****Error reading a sub block header 373\n"},
      {400, "*****Block read error t.sum 17d\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_FALSE(load_sum_image(test::FailingSource(b, c.fail_from), 1, 1, "t.sum", 0, 7, out));
    EXPECT_THAT(out.str(), HasSubstr(c.line)) << c.fail_from;
  }
}

TEST(Loader, TraceLines) {
  // Three records make a block of 8 + 30 = 38 bytes at 373, hex 175, with its payload at 17d. The
  // next block starts at 411, so its payload is at 419, hex 1a3. Type 265 has no printable name,
  // yet its payload still ends up in misc.
  Bytes b = SumBuilder(header(118)).data(0, 3).block(265, 0, misc_payload(8, 1, 2, "")).bytes();
  auto r = load(b, 3);
  ASSERT_TRUE(r.file);
  EXPECT_THAT(r.out, HasSubstr("version  118\n"));
  EXPECT_THAT(r.out, HasSubstr("fileminues,headerversion 0 118\n"));
  EXPECT_THAT(r.out, HasSubstr("at  373\nbsize,fmt,offset 38 0 175\nBlock-> 0 (DATA+++++++++++) 5 30 17d\n"));
  // The escapes keep the question marks before the bracket from forming a trigraph.
  EXPECT_THAT(r.out, HasSubstr("Block-> 265 (\?\?\?\?) 5 10 1a3\n"));
  EXPECT_THAT(r.out, HasSubstr("blk length = 0\n"));
  EXPECT_EQ(r.file->misc, (std::vector<MiscEntry>{{1, 2, ""}}));
  // A stored size of 0 ends the chain with "block length", while running out of bytes, as above,
  // prints "blk length".
  EXPECT_THAT(load(SumBuilder(header(118)).data(0, 3).end_mark().raw({9}).bytes(), 3).out,
              HasSubstr("block length = 0\n"));
}

TEST(Loader, MergesDataSegments) {
  // Seconds 0 to 9 and 15 to 19 leave five seconds uncovered. The merge fills them with copies of
  // record 9, so a record's index still equals its second, and record 15 is stored data again.
  auto gap = load(SumBuilder(header()).data(0, 10).data(15, 5).bytes());
  ASSERT_TRUE(gap.file);
  ASSERT_EQ(gap.file->seg.size(), 1u);
  const DataSeg& s = gap.file->seg[0];
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(s.end, 19);
  EXPECT_EQ(gap.file->number_seconds, 20);
  for (std::size_t i = 10; i < 15; ++i) EXPECT_TRUE(std::ranges::equal(s.record(i), s.record(9))) << i;
  EXPECT_FALSE(std::ranges::equal(s.record(15), s.record(9)));

  // The second segment covers seconds 5 to 14, but its ten records are appended behind the first
  // ten instead of replacing any. The end follows from the record count, so it is 19 and not 14.
  auto overlap = load(SumBuilder(header()).data(0, 10).data(5, 10).bytes());
  EXPECT_EQ(overlap.file->seg[0].records(), 20u);
  EXPECT_EQ(overlap.file->seg[0].end, 19);

  // number_seconds counts records and is not the last second: seconds 7 to 11 give 5.
  auto late = load(SumBuilder(header()).data(7, 5).bytes());
  EXPECT_EQ(late.file->seg[0].start, 7);
  EXPECT_EQ(late.file->seg[0].end, 11);
  EXPECT_EQ(late.file->number_seconds, 5);
}

TEST(Loader, SeriesWidthsAndDetails) {
  SumHeaderPlan h = header(118);
  h.number_periph = 2;
  SumBuilder b(h);
  // The third argument is the block type: 3 fills pct, 2 fills avg and 10 fills periph. The two
  // PERCENT blocks cover seconds 0 to 3 and 4 to 7 and merge into one segment of 8 records.
  b.data(0, 5).data(0, 4, 3).data(4, 4, 3).data(0, 5, 2).data(0, 6, 10);
  auto r = load(b.bytes());
  ASSERT_TRUE(r.file);
  ASSERT_EQ(r.file->pct.size(), 1u);
  // Six values are the five streams plus the total. Versions 112 and 118 carry that total; 110,
  // checked below, has only the five.
  EXPECT_EQ(r.file->pct[0].width, 6);
  EXPECT_EQ(r.file->pct[0].records(), 8u);
  EXPECT_EQ(r.file->pct[0].type, SUM_PERCENT);
  EXPECT_EQ(r.file->avg[0].type, SUM_AVERAGE);
  EXPECT_EQ(r.file->periph[0].width, 2);
  EXPECT_EQ(r.file->periph[0].type, SUM_PERIPH);
  // With details at 0 the averages are left out but the percentages stay, so code that loads this
  // way cannot count on avg[0].
  auto no_details = load(b.bytes(), 1, 0);
  EXPECT_TRUE(no_details.file->avg.empty());
  EXPECT_EQ(no_details.file->pct.size(), 1u);

  auto v110 = load(SumBuilder(header(110)).data(0, 5).data(0, 5, 3).bytes());
  EXPECT_EQ(v110.file->pct[0].width, 5);
  EXPECT_EQ(v110.file->has_total_in_percent, 0);
  auto v112 = load(SumBuilder(header(112)).data(0, 5).data(0, 5, 3).bytes());
  EXPECT_EQ(v112.file->pct[0].width, 6);
  EXPECT_EQ(v112.file->has_total_in_percent, 1);

  h.number_periph = 0;  // PERIPH blocks are then skipped, whatever they hold
  EXPECT_TRUE(load(SumBuilder(h).data(0, 5).block(10, 0, Bytes(7)).bytes()).file->periph.empty());
}

// Unlike DATA blocks, these are not merged: a block with nonzero values becomes a segment of its
// own, whatever its width. The zero block at second 3 is dropped, which leaves the ones at 0 and
// 9, and the kind is that of the last block kept, 3 and not 4.
TEST(Loader, ZscoreSegmentsStaySeparate) {
  SumBuilder b(header(118));
  b.data(0, 5)
      .block(11, 0, zscore_payload(1, {std::vector<std::int16_t>(30, 1)}))
      .block(11, 3, zscore_payload(2, {std::vector<std::int16_t>(300, 0)}))
      .block(11, 9, zscore_payload(3, {std::vector<std::int16_t>(180, 2)}))
      // An all-zero block last yields nothing and leaves the kind alone.
      .block(11, 12, zscore_payload(4, {std::vector<std::int16_t>(90, 0)}));
  auto r = load(b.bytes());
  ASSERT_EQ(r.file->zscore.size(), 2u);
  EXPECT_EQ(r.file->zscore[1].start, 9);
  EXPECT_EQ(r.file->zscore_kind, 3);
}

TEST(Loader, Periods) {
  // The repeated period at second 0 counts once, and the one at 300 becomes number 2. A stored
  // period yields BEGIN at its start and END at start + length - 1, here 0 + 59 and 300 + 59. An
  // event's period counts from 0, while period_number counts from 1.
  auto three = load(SumBuilder(header()).data(0, 5).period(0, 60).period(0, 60).period(300, 60).bytes());
  ASSERT_TRUE(three.file);
  EXPECT_EQ(three.file->number_periods, 2);
  EXPECT_EQ(three.file->per[1].period_number, 2);
  std::vector<std::string> names;
  for (const auto& e : three.file->events) names.push_back(e.type_name);
  EXPECT_EQ(names, (std::vector<std::string>{"BEGIN", "END", "BEGIN", "END"}));
  EXPECT_EQ(starts(three.file->events), (std::vector<int>{0, 59, 300, 359}));
  EXPECT_EQ(three.file->events[3].period, 1u);
  EXPECT_EQ(three.file->events[3].overall_reward, 70);

  SumBuilder many(header());
  many.data(0, 5);
  // 130 different starts exceed the limit of 128. The first 128 are kept, so the last start is 127
  // * 10 = 1270.
  for (int i = 0; i < 130; ++i) many.period(static_cast<std::uint16_t>(i * 10), 5);
  auto capped = load(many.bytes());
  EXPECT_EQ(capped.file->number_periods, 128);
  EXPECT_EQ(capped.file->per.back().start, 1270);

  // The first end, 5390 + 59 = 5449, is cut to 5398, and a start of 5397 moves back to 5396. Four
  // blocks leave three periods, two of them starting at 5396, so starts in per need not be unique.
  // The messages name the period's number and the value before the change.
  auto clamped = load(SumBuilder(header())
                          .data(0, 5)
                          .period(5390, 60)
                          .period(5397, 60)
                          .period(5396, 60)
                          .period(5397, 60)
                          .bytes());
  ASSERT_TRUE(clamped.file);
  const auto& per = clamped.file->per;
  ASSERT_EQ(per.size(), 3u);
  EXPECT_EQ(per[0].end, 5398);
  EXPECT_EQ(per[1].start, 5396);
  EXPECT_EQ(per[2].start, 5396);
  EXPECT_THAT(clamped.out, HasSubstr("Readjust pe.end  1 5449\n"));
  EXPECT_THAT(clamped.out, HasSubstr("Readjust pe.start  2 5397\n"));
  // Each period adds two events, so index 2 is the BEGIN of the second one; it must carry the
  // moved start, not the stored 5397.
  EXPECT_EQ(clamped.file->events[2].start, 5396);
}

TEST(Loader, SiteListComesFromPeriodsOnly) {
  // The site block names Cz and Fz, but the period is built without sites, so the list falls back
  // to "Unknown".
  SumBuilder sites_in_site_blocks(header());
  sites_in_site_blocks.data(0, 5).block(6, 0, site_payload("Reward", {{0, "Cz"}, {0, "Fz"}})).period(0, 30);
  EXPECT_EQ(load(sites_in_site_blocks.bytes()).file->sitelist, std::vector<std::string>{"Unknown"});

  SumBuilder named(header());
  named.data(0, 5).period(0, 30, 1, {"Fz", "Cz"}).period(30, 30, 2, {"Cz", "Cz"});
  // The record's list is the sorted union of the periods' sites without repeats. Each period keeps
  // its own list as stored, so Cz stays there twice.
  auto r = load(named.bytes());
  EXPECT_EQ(r.file->sitelist, (std::vector<std::string>{"Cz", "Fz"}));
  EXPECT_EQ(r.file->per[1].sitelist, (std::vector<std::string>{"Cz", "Cz"}));
}

TEST(Loader, CollapsesBurstsOfSettingChanges) {
  // Stores second * 100 as the threshold, which loads as the second itself: a value of 9.0 shows
  // that the change made at second 9 won.
  auto thresh_at = [](std::vector<std::uint16_t> seconds) {
    SumBuilder b(header());
    b.data(0, 5);
    for (auto s : seconds) b.thresh(s, std::vector<std::uint16_t>(5, static_cast<std::uint16_t>(s * 100)));
    return load(b.bytes()).file->events;
  };
  // The burst is measured from the event's first change, not from the latest one: 12 is only 3
  // seconds after 9 but 12 after 0, so it opens a new event, while 10 still belongs to the first.
  // The collapsed event keeps the first start and takes the last values.
  auto two = thresh_at({0, 4, 9, 12});
  ASSERT_EQ(starts(two), (std::vector<int>{0, 12}));
  EXPECT_EQ(two[0].thresh[0], 9.0);
  auto one = thresh_at({0, 4, 9, 10});
  ASSERT_EQ(starts(one), std::vector<int>{0});
  EXPECT_EQ(one[0].thresh[0], 10.0);

  SumBuilder marks(header());
  // The mark is stored first but lies at second 5, and the events come out by start, so the FREQ
  // event precedes it. The FREQ changes at 0 and 3 collapse into one event with the later values,
  // 3000 being read as 3.0.
  marks.data(0, 5)
      .block(9, 5, mark_payload(1, "M"))
      .block(4, 0, freq_payload(std::vector<std::pair<std::uint16_t, std::uint16_t>>(5, {1000, 2000})));
  marks.block(4, 3, freq_payload(std::vector<std::pair<std::uint16_t, std::uint16_t>>(5, {3000, 4000})));
  auto ev = load(marks.bytes()).file->events;
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].type, SUM_FREQ);
  EXPECT_EQ(ev[0].start, 0);
  EXPECT_EQ(ev[0].freq[0].first, 3.0);
  EXPECT_EQ(ev[1].type, SUM_MARK);
  EXPECT_EQ(ev[1].start, 5);

  std::array<std::int8_t, 16> dirs{};
  SumBuilder modes(header());
  // Blocks of types 6 and 8 collapse into one event as well, with the start of the first and the
  // mode of the second. Type 12 is not a known format: it prints a line and is skipped, and the
  // load goes on.
  modes.data(0, 5).block(6, 0, site_payload("A", {{0, ""}, {0, ""}})).block(8, 4, mode_payload("B", dirs));
  modes.block(12, 4, Bytes(3));
  auto m = load(modes.bytes());
  ASSERT_EQ(m.file->events.size(), 1u);
  EXPECT_EQ(m.file->events[0].feedbackmode, "B");
  EXPECT_EQ(m.file->events[0].start, 0);
  EXPECT_THAT(m.out, HasSubstr("*****Invalid format code t.sum 531 12\n"));
}

TEST(LongSession, CorrectedBlockSizes) {
  // Stored sizes wrap at 65,536, so 6,470 may stand for 72,006 or 137,542. With five streams,
  // 72,000 payload bytes are exactly 120 minutes, which does not exceed an estimate of 120, so the
  // search goes on to 137,542. Stepping back once from there gives the 72,006 of the first row.
  struct Case {
    std::int64_t bsize;
    int type, version;
    std::int64_t minutes, want;
  } cases[] = {
      {6470, 0, 106, 120, 72006},          // one step back for the oldest versions
      {6470, 0, 108, 120, 6470},           // 108 and on: only PERCENT blocks
      {6470, 3, 108, 120, 137542},         // the smallest size whose minutes exceed the estimate
      {6470, 3, 110, 95, 6470},            // estimate not above 95
      {6470, 2, 104, 45, 6470},            // estimate not above 45
      {6470, 1, 104, 120, 6470},           // not a per-second block
      {6470, 0, 114, 120, 6470},           // new form: sizes do not wrap
      {60006, 0, 104, 50, 60006 - 65536},  // even the stored size exceeds the estimate
  };
  for (const auto& c : cases)
    EXPECT_EQ(corrected_block_size(c.bsize, c.type, c.version, c.minutes), c.want)
        << c.bsize << " " << c.type << " " << c.version << " " << c.minutes;
}

TEST(LongSession, LoadsAWrappedDataBlock) {
  // 7,200 records of 5 streams (72,006 bytes, stored as 6,470) in a file of
  // 216,000 bytes: an estimate of 120 minutes.
  SumBuilder b(header(106));
  // The correction also decides where the next block is looked for: 292 + 72,006 = 72,298, hex
  // 11a6a in the trace below. With the stored 6,470 the walk would go on in the middle of the
  // payload.
  b.block(0, 0, data_payload(7200, 5));
  for (std::size_t filler : {65000, 65000}) b.block(12, 0, Bytes(filler - 6));
  // The last filler brings the file to exactly 216,000 bytes, because the estimated minutes depend
  // on the file's size. The 6 is the block header of this old form.
  b.block(12, 0, Bytes(216000 - b.bytes().size() - 6));
  ASSERT_EQ(b.bytes().size(), 216000u);
  auto r = load(b.bytes());
  ASSERT_TRUE(r.file) << r.out;
  EXPECT_EQ(r.file->number_seconds, 5400);  // a block holds at most 90 minutes
  EXPECT_THAT(r.out, HasSubstr("fileminues,headerversion 120 106\nbsize,fmt,offset 6470 0 124\n"
                               "Block-> 0 (DATA+++++++++++) 5 72000 12a\nbsize,fmt,offset 65000 12 11a6a\n"));
}

TEST(Combine, GapFillingIsBounded) {
  auto seg = [](int start, int records) {
    DataSeg s;
    s.start = start;
    s.width = 1;
    s.values.assign(static_cast<std::size_t>(records), 1);
    s.end = start + records - 1;
    return s;
  };
  // Segments that jump back and forth would fill the same seconds again and
  // again; the merge refuses them once the fill exceeds any real session.
  std::vector<DataSeg> jumping;
  // One pair already needs 65,534 filled seconds and yields the 65,536 records checked below; ten
  // pairs would ask for that fill again on each jump from 0 to 65535.
  for (int i = 0; i < 10; ++i) {
    jumping.push_back(seg(0, 1));
    jumping.push_back(seg(65535, 1));
  }
  EXPECT_FALSE(combine_possible_segments(jumping));
  EXPECT_EQ(combine_possible_segments({seg(0, 1), seg(65535, 1)})->records(), 65536u);
  EXPECT_FALSE(combine_possible_segments({}));
}

TEST(Loader, EmbeddedImageLeavesTheFileOpen) {
  talvo::testing::TempDrives drives;
  const Bytes image = SumBuilder(header(114)).data(0, 10).bytes();
  const auto path = drives.drive('c') / "r.raw";
  const Bytes container = embed_image(image, 4096, 4096 + image.size() + 100);
  {
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fwrite(container.data(), 1, container.size(), f);
    std::fclose(f);
  }
  std::FILE* f = std::fopen(path.string().c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::ostringstream out;
  // The container's tail is not a block chain: the load fails, the file stays.
  EXPECT_FALSE(get_sum_file_fd(f, 1, 1, "r.raw", 4096, out));
  EXPECT_THAT(out.str(), HasSubstr("*****Incomplete block read r.raw"));
  // The caller still owns f after the refused load, so it can seek in it and has to close it.
  EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
  std::fclose(f);

  const Bytes clean = embed_image(image, 4096, 4096 + image.size());
  f = std::fopen(path.string().c_str(), "wb");
  std::fwrite(clean.data(), 1, clean.size(), f);
  std::fclose(f);
  f = std::fopen(path.string().c_str(), "rb");
  // Here the image runs to the container's end, so the chain closes properly. The loader leaves
  // the position at the end of the file and the handle open.
  auto loaded = get_sum_file_fd(f, 1, 0, "r.raw", 4096);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->number_seconds, 10);
  EXPECT_EQ(loaded->fname, "r.raw");
  EXPECT_EQ(std::ftell(f), static_cast<long>(clean.size()));
  std::fclose(f);

  // At base position 0 the loader closes the file itself.
  f = std::fopen(path.string().c_str(), "rb");
  // The descriptor number is taken beforehand because f must not be touched once the loader has
  // closed it. The load itself fails, so the closing is shown to happen on refusal too.
  const int fd = fileno(f);
  EXPECT_FALSE(get_sum_file_fd(f, 1, 0, "r.raw", 0));
  EXPECT_FALSE(talvo::testing::descriptor_open(fd));
}

TEST(Loader, OpensSuitePathsAndRunsSideBySide) {
  talvo::testing::TempDrives drives;
  // The files are stored as A.SUM and b.sum but opened as a.sum and B.sum, so names must match
  // regardless of case.
  SumBuilder(header(116)).data(0, 40).write(drives.drive('d') / "A.SUM");
  SumBuilder(header(108)).data(0, 70).period(0, 30).write(drives.drive('d') / "b.sum");
  std::ostringstream out;
  EXPECT_FALSE(get_sum_file("d:\\missing.sum", 1, 1, out));
  EXPECT_EQ(out.str(), "*****unable to open d:\\missing.sum\n");

  std::optional<SumFile> a, b;
  // Each thread writes only its own result, which is read after both joins. The files differ in
  // version and length, so state shared between two loads would show up as a wrong count.
  std::thread ta([&] {
    for (int i = 0; i < 20; ++i) a = get_sum_file("d:\\a.sum");
  });
  std::thread tb([&] {
    for (int i = 0; i < 20; ++i) b = get_sum_file("d:\\B.sum");
  });
  ta.join();
  tb.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->number_seconds, 40);
  EXPECT_EQ(b->number_seconds, 70);
  EXPECT_EQ(b->number_periods, 1);
}

}  // namespace

namespace {

// A file on disk is read through 64 KB windows. Block headers and payloads
// that straddle a window's edge, and payloads larger than a window, must load
// exactly as the same bytes do from memory.
TEST(Loader, FilesOnDiskLoadAsTheSameBytesInMemory) {
  talvo::testing::TempDrives drives;
  constexpr std::size_t kWindow = 64 * 1024;
  constexpr std::size_t kChainStart = kHeaderSize + kExtraHeaderSize;
  std::vector<Bytes> files{realistic_session(90)};
  for (std::size_t shift : {0, 1, 4, 7, 8, 9}) {
    SumBuilder b(header(118));
    b.data(0, 10);
    // The block after the mark starts `shift` bytes before the first edge.
    const std::size_t text = kWindow - shift - kChainStart - 8 - 100 - 8 - 2;
    // The length leaves out the chain start, the 108-byte DATA block, the mark's own header and
    // its 2-byte count, so this block ends at 65,536 - shift. Shifts 1, 4 and 7 put the edge
    // inside the next 8-byte header, 8 puts it between header and payload, and 9 one byte into the
    // payload.
    b.block(9, 5, mark_payload(static_cast<std::uint16_t>(text), std::string(text, 'm')));
    b.data(10, 7000);  // 70,000 bytes: more than a window (5,400 records taken)
    std::vector<std::vector<std::int16_t>> z(120, std::vector<std::int16_t>(300));
    // Each row gets a nonzero value, since an all-zero block would yield no segment to compare.
    for (std::size_t r = 0; r < z.size(); ++r) z[r][r % 300] = static_cast<std::int16_t>(r + 1);
    b.block(11, 20, zscore_payload(2, z));  // 72,002 bytes
    // 18-byte blocks from a shifted start: the edge of the window they fill
    // falls into a header or into a payload, by the shift.
    b.block(9, 30, mark_payload(static_cast<std::uint16_t>(shift), std::string(shift, 'x')));
    // 4,000 blocks of 18 bytes make 72,000 bytes, more than one window, so the run crosses at
    // least one edge.
    for (int k = 0; k < 4000; ++k)
      b.thresh(static_cast<std::uint16_t>(100 + k), {static_cast<std::uint16_t>(k), 2, 3, 4, 5});
    b.data(5000, 5);
    files.push_back(b.bytes());
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(write_suite_file("d:\\w.sum", files[i]));
    std::ostringstream disk_trace, memory_trace;
    const auto disk = get_sum_file("d:\\w.sum", 1, 3, disk_trace);
    // Uses the same name, details and level as the disk load, since the name and level shape the
    // text being compared.
    const auto memory = load_sum_image(MemorySource(files[i]), 1, 3, "d:\\w.sum", 0, 0, memory_trace);
    ASSERT_TRUE(disk && memory) << i;
    EXPECT_EQ(disk_trace.str(), memory_trace.str()) << i;
    std::ostringstream disk_dump, memory_dump;
    dump_sum_file(*disk, disk_dump);
    dump_sum_file(*memory, memory_dump);
    EXPECT_EQ(disk_dump.str(), memory_dump.str()) << i;
    // Compares the stored values directly too, so the check does not depend on how much of them
    // the dump prints.
    for (auto series : {&SumFile::seg, &SumFile::pct, &SumFile::avg, &SumFile::zscore}) {
      ASSERT_EQ((*disk.*series).size(), (*memory.*series).size()) << i;
      for (std::size_t s = 0; s < (*disk.*series).size(); ++s)
        EXPECT_EQ((*disk.*series)[s].values, (*memory.*series)[s].values) << i;
    }
    EXPECT_EQ(sumdate("d:\\w.sum"), sumdate_from_source(MemorySource(files[i]))) << i;
  }
}

TEST(Loader, RealisticSession) {
  const Bytes b = realistic_session(90);
  auto r = load(b, 0);
  ASSERT_TRUE(r.file);
  EXPECT_EQ(r.file->number_seconds, 5400);
  EXPECT_EQ(r.file->pct[0].records(), 5400u);
  EXPECT_EQ(r.file->avg[0].records(), 5400u);
  EXPECT_EQ(r.file->number_periods, 18);
  EXPECT_EQ(r.file->sitelist, (std::vector<std::string>{"C4", "Cz"}));
  // The length scan adds two seconds to the 5,400 records, hence 90:02 beside a number_seconds of
  // 5400.
  EXPECT_EQ(sumdate_from_source(MemorySource(b)), "2005-03-14 10:23 {90:02}");
}

}  // namespace
