/*
 * Feeds hand-built payloads to the parsers of single sum blocks and checks the decoded values, the
 * times and the refusals. No file is involved: a payload helper makes the bytes, and the part
 * function gets them together with what the block itself does not tell, such as the values per
 * record, the start or the version. The outer result says whether the payload was well formed; for
 * periods, sites and z-scores an inner optional says whether it held anything to keep. Ends are
 * inclusive, so n records from start end at start + n - 1. Period parsing also adds to a
 * ReadingContext that outlives the call.
 */
#include "formats/sum/block_parsers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "samples/sum_builder.h"

namespace {

using talvo::platform::Bytes;
using namespace talvo::samples;
using namespace talvo::sum;

const Diag quiet(0);

TEST(DataPart, RecordsUpToTheLimit) {
  // An empty block is valid and ends one before its start: 40 + 0 - 1 = 39.
  auto empty = data_part(5, Bytes{}, 40, quiet);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty.value->records(), 0u);
  EXPECT_EQ(empty.value->end, 39);

  Bytes over = data_payload(5400, 5);
  // Seven bytes are no whole record of five 16-bit values, but they lie past the limit of 5,400
  // records and are dropped with the rest.
  over.resize(over.size() + 7, 0x55);
  auto limited = data_part(5, over, 0, quiet);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited.value->records(), 5400u);
  EXPECT_EQ(limited.value->end, 5399);
  EXPECT_EQ(limited.value->type, SUM_DATA);
  EXPECT_EQ(data_part(5, data_payload(5450, 5), 0, quiet).value->records(), 5400u);

  Bytes short_record = data_payload(3, 5);
  // Below the limit a remainder counts: 4 bytes after three records of 10 make the block invalid.
  short_record.resize(short_record.size() + 4);
  EXPECT_FALSE(data_part(5, short_record, 0, quiet));

  // Two values per record, so four values are two records and the end is 9 + 2 - 1 = 10. The
  // lowest 16-bit value must keep its sign.
  auto seg = data_part(2, data_payload({{1, -2}, {300, -32768}}), 9, quiet);
  ASSERT_TRUE(seg);
  EXPECT_EQ(seg.value->values, (std::vector<std::int16_t>{1, -2, 300, -32768}));
  EXPECT_EQ(seg.value->end, 10);
}

TEST(SettingParts, ValuesAndExactSizes) {
  auto th = thresh_part(2, thresh_payload({1234, 50}), 7, quiet);
  ASSERT_TRUE(th);
  // Thresholds are stored in hundredths.
  EXPECT_EQ(th.value->thresh, (std::vector<double>{12.34, 0.5}));
  EXPECT_EQ(th.value->start, 7);
  EXPECT_EQ(th.value->type_name, "THRESH ");
  // Two stored values do not fill three channels, and a size that does not match is refused
  // instead of being read in part.
  EXPECT_FALSE(thresh_part(3, thresh_payload({1234, 50}), 7, quiet));

  auto sc = scale_part(3, scale_payload({199, -199, -250}), 0, quiet);
  ASSERT_TRUE(sc);
  // Hundredths again, but cut towards zero: -199 becomes -1 and -250 becomes -2, where rounding
  // down would give -2 and -3.
  EXPECT_EQ(sc.value->scale, (std::vector<int>{1, -1, -2}));

  auto fr = freq_part(1, freq_payload({{12000, 15500}}), 0, quiet);
  ASSERT_TRUE(fr);
  // Band edges are stored in thousandths, one low and high pair for each channel.
  EXPECT_EQ(fr.value->freq, (std::vector<std::pair<double, double>>{{12.0, 15.5}}));
  EXPECT_FALSE(freq_part(2, freq_payload({{12000, 15500}}), 0, quiet));

  std::array<std::int8_t, 16> dirs{};
  // Only the first and the last of the 16 directions are set, so a shift or a short copy would
  // show.
  dirs[0] = 1;
  dirs[15] = -1;
  auto mode = mode_part(mode_payload("Inhibit\0", dirs, 77), 3, quiet);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode.value->feedbackmode, "Inhibit");
  EXPECT_EQ(mode.value->reward_directions, std::vector<std::int8_t>(dirs.begin(), dirs.end()));
  EXPECT_FALSE(mode_part(Bytes(35), 3, quiet));
}

TEST(SitePart, SiteEventOnlyWithANamedSite) {
  auto one = site_part(2, site_payload("Reward", {{1, "Cz"}, {0, ""}}), 12, quiet);
  ASSERT_TRUE(one);
  ASSERT_TRUE(one.value->site);
  // Only the entry with a 1 and a name is listed; the other one is left out.
  EXPECT_EQ(one.value->site->sites, std::vector<std::string>{"Cz"});
  EXPECT_EQ(one.value->mode.type, SUM_MODE);
  EXPECT_EQ(one.value->mode.feedbackmode, "Reward");
  // The mode made from a site block has no directions. It holds nullopt rather than 16 zeros,
  // which a real mode block could contain.
  EXPECT_EQ(one.value->mode.reward_directions, std::nullopt);

  auto none = site_part(2, site_payload("Reward", {{0, "eeg"}, {0, ""}}), 12, quiet);
  ASSERT_TRUE(none);
  // Without a usable site the block still parses and still yields its mode; just the site event is
  // missing.
  EXPECT_FALSE(none.value->site);
  EXPECT_EQ(none.value->mode.start, 12);

  EXPECT_FALSE(site_part(3, site_payload("Reward", {{1, "Cz"}, {0, ""}}), 12, quiet));
}

TEST(MarkPart, LengthCutsTheText) {
  const std::string text = "0123456789";
  struct Case {
    std::uint16_t length;
    std::string want;
  } cases[] = {{0, ""}, {5, "01234"}, {40, "0123456789"}};
  for (const auto& c : cases) {
    auto m = mark_part(mark_payload(c.length, text), 5, quiet);
    ASSERT_TRUE(m);
    EXPECT_EQ(m.value->markdata, c.want) << c.length;
  }
  // One byte cannot hold the 16-bit length.
  EXPECT_FALSE(mark_part(Bytes{1}, 5, quiet));
}

PeriodPlan period_of(int streams) {
  PeriodPlan p;
  p.streams.resize(static_cast<std::size_t>(streams));
  return p;
}

TEST(PeriodPart, LongFormFields) {
  ReadingContext ctx;
  ctx.version = 110;
  // One letter for each of the five streams; the letter decides how the stream's band is written.
  ctx.format_letters = "CCIRI";
  PeriodPlan p = period_of(5);
  p.delta_time = 300;
  p.delta_score = 42;
  p.overall_reward = 65;
  p.xdata[0] = 150;   // first values of a band / 100
  p.xdata[3] = 2500;  // last two / 1000
  // Amplitude, percent and threshold are stored in hundredths, the band edges in thousandths: 1234
  // is 12.34, 5000 is 50.0 and 250 is 2.5.
  p.streams[0] = {1234, 5000, 250, 4000, 7000, "Cz"};
  p.streams[1] = {0, 0, 0, 12000, 15000, "Cz"};
  p.streams[3].low = 12000;
  p.streams[3].high = 15000;
  p.streams[4].low = 4000;
  p.streams[4].high = 7500;
  // The second argument is the number of streams whose sites are read, here the first two.
  auto r = period_part(5, 2, period_payload(110, p), 60, quiet, ctx);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r.value);
  const Per& per = **r.value;
  EXPECT_EQ(per.start, 60);
  // 60 + 300 - 1, the last second that belongs to the period.
  EXPECT_EQ(per.end, 359);
  EXPECT_EQ(per.delta_time, 300);
  EXPECT_EQ(per.delta_score, 42);
  EXPECT_EQ(per.overall_reward, 65);
  EXPECT_EQ(per.gameused, "Racer");
  ASSERT_EQ(per.xdata.size(), 4u);
  EXPECT_EQ(per.xdata[0], (std::array<double, 5>{1.5, 0, 0, 2.5, 0}));
  EXPECT_DOUBLE_EQ(per.ampl[0], 12.34);
  EXPECT_DOUBLE_EQ(per.percent[0], 50.0);
  EXPECT_DOUBLE_EQ(per.thresh[0], 2.5);
  // Stream 3 has the letter R and shows three decimals. The others show whole numbers, so the
  // upper edge 7,500 of stream 4 reads 8. Stream 2 keeps the builder's default edges.
  EXPECT_EQ(per.freqtext,
            (std::vector<std::string>{"   4- 7", "  12-15", "   4- 7", "12.000-15.000", "   4- 8"}));
  EXPECT_EQ(per.sitelist, (std::vector<std::string>{"Cz", "Cz"}));
  // The period lists a site once per stream, while the context collects them as a set, so Cz
  // appears there once.
  EXPECT_EQ(ctx.sites, std::set<std::string>{"Cz"});

  // Letter R with edges 4,000 and 7,500.
  p.streams[3].low = 4000;
  p.streams[3].high = 7500;
  EXPECT_EQ((*period_part(5, 2, period_payload(110, p), 60, quiet, ctx).value)->freqtext[3], " 4.000- 7.500");
}

TEST(PeriodPart, NumbersSitesAndSizes) {
  ReadingContext ctx;
  ctx.version = 108;
  ctx.format_letters = "CCIRI";
  PeriodPlan p = period_of(5);
  // 129 is the first number passed over: the parse succeeds but holds no period. 128 is still
  // taken.
  p.pernumber = 129;
  auto skipped = period_part(5, 2, period_payload(108, p), 0, quiet, ctx);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped.value);
  p.pernumber = 128;
  // The name "eeg" is left out of the site list, so only E3 of the first two streams remains.
  p.streams[0].site = "eeg";
  p.streams[1].site = "E3";
  p.streams[2].site = "Pz";  // beyond lowpass
  auto taken = period_part(5, 2, period_payload(108, p), 0, quiet, ctx);
  ASSERT_TRUE(taken && *taken.value);
  EXPECT_EQ((*taken.value)->sitelist, std::vector<std::string>{"E3"});
  // The extra band values are not part of a 108 period.
  EXPECT_TRUE((*taken.value)->xdata.empty());

  // An empty name is not skipped like "eeg" but listed as "Unknown".
  p.streams[1].site = "";
  auto unnamed = period_part(5, 2, period_payload(108, p), 0, quiet, ctx);
  EXPECT_EQ((*unnamed.value)->sitelist, std::vector<std::string>{"Unknown"});

  EXPECT_FALSE(period_part(5, 2, period_payload(110, p), 0, quiet, ctx));  // wrong layout
  // Four letters for five streams: the last stream would have no format.
  ctx.format_letters = "CCIR";
  EXPECT_FALSE(period_part(5, 2, period_payload(108, p), 0, quiet, ctx));
}

std::vector<std::int16_t> zrec(int values, std::int16_t v) { return std::vector<std::int16_t>(values, v); }

TEST(ZscorePart, RecordLayouts) {
  // The record size depends on kind and version together: kind 0 takes 152 bytes in version 114
  // but 180 in 118.
  struct Case {
    int kind, version;
    std::size_t bytes;
  } cases[] = {{0, 114, 152}, {1, 114, 48},  {2, 116, 496}, {3, 110, 288}, {4, 114, 180},
               {5, 116, 60},  {6, 116, 600}, {7, 114, 360}, {0, 118, 180}, {3, 118, 360}};
  for (const auto& c : cases) {
    // Records consist of 16-bit values, so 152 bytes are 76 values.
    const int values = static_cast<int>(c.bytes / 2);
    EXPECT_EQ(zscore_record_values(c.kind, c.version), values) << c.kind << " " << c.version;
    auto r =
        zscore_part(zscore_payload(static_cast<std::int16_t>(c.kind), {zrec(values, 3), zrec(values, 4)}), 0,
                    quiet, c.version);
    ASSERT_TRUE(r) << c.kind << " " << c.version;
    EXPECT_EQ(r.value->segment->records(), 2u);
    EXPECT_EQ(r.value->segment->kindcode, c.kind);
  }
  // A kind-0 record of version 114 is not one of version 118.
  EXPECT_FALSE(zscore_part(zscore_payload(0, {zrec(76, 1)}), 0, quiet, 118));
  // Too short for the 16-bit kind code in front of the records.
  EXPECT_FALSE(zscore_part(Bytes{1}, 0, quiet, 118));
}

TEST(ZscorePart, BlankRecordsTakeNoSecond) {
  auto nonzero = zrec(90, 0);
  // Index 19 is the twentieth value, the last one looked at when deciding whether a record is
  // blank.
  nonzero[19] = -1;  // within the first twenty values
  auto late = zrec(90, 0);
  late[20] = 9;  // only past them: still blank
  std::ostringstream trace;
  // Of the four records the first and third are blank. The two others move together and take
  // seconds 100 and 101, leaving no gap.
  auto r = zscore_part(zscore_payload(0, {zrec(90, 0), nonzero, late, nonzero}), 100, Diag(1, trace), 118);
  ASSERT_TRUE(r && r.value->segment);
  EXPECT_EQ(r.value->segment->start, 100);
  EXPECT_EQ(r.value->segment->end, 101);
  EXPECT_EQ(r.value->kind, 0);
  // The trace names the kind, the bytes per record (90 values of 2 bytes) and the layout.
  EXPECT_EQ(trace.str(), "zsc : 0 180 ZDTA28ch\n");
  // At any level other than 0, negative ones included.
  for (int level : {-1, 0, 2}) {
    std::ostringstream at;
    zscore_part(zscore_payload(3, {zrec(144, 1)}), 0, Diag(level, at), 116);
    EXPECT_EQ(at.str(), level == 0 ? "" : "zsc : 3 288 ZDTAS4ch\n") << level;
  }

  auto blank = zscore_part(zscore_payload(5, {zrec(30, 0), zrec(30, 0)}), 100, quiet, 116);
  ASSERT_TRUE(blank);
  // All records blank is no error, but there is no segment, and the kind is reported as 0 although
  // the payload says 5.
  EXPECT_FALSE(blank.value->segment);
  EXPECT_EQ(blank.value->kind, 0);
}

TEST(MiscPart, EmbeddedRecord) {
  // The size counts 8 bytes for the two numbers plus the text, so 8 means an empty text. 70000
  // does not fit in 16 bits and shows that the second number is read at full width.
  auto empty = misc_part(misc_payload(8, 3, 70000, ""), 0, quiet);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty.value, (MiscEntry{3, 70000, ""}));
  // The text is kept as raw bytes, a leading brace included; extra bytes go.
  auto brace = misc_part(misc_payload(12, 1, 2,
                                      std::string("{\0\xff"
                                                  "ztail",
                                                  8)),
                         0, quiet);
  ASSERT_TRUE(brace);
  // A size of 12 leaves 12 - 8 = 4 bytes of text, so "tail" is dropped. The zero byte must not end
  // the text early.
  EXPECT_EQ(brace.value->text, std::string("{\0\xff"
                                           "z",
                                           4));
  // A size of 7 is less than the two numbers need.
  EXPECT_FALSE(misc_part(misc_payload(7, 1, 2, ""), 0, quiet));
  // The size promises four bytes of text but only three follow.
  EXPECT_FALSE(misc_part(misc_payload(12, 1, 2, "abc"), 0, quiet));
  EXPECT_FALSE(misc_part(Bytes(9), 0, quiet));
}

}  // namespace
