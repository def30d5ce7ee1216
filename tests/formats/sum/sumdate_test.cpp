/*
 * Checks the short text made from a SUM file's date, time and length without loading its records.
 * The header gives the date and time; a walk over the block headers then counts DATA records, adds
 * two seconds and appends the result in braces, or an error mark when the chain cannot be
 * followed. A refused header gives no text at all, only a message if printing is on.
 */
#include "formats/sum/sumdate.h"

#include <gtest/gtest.h>

#include <sstream>

#include "failing_source.h"
#include "formats/sum/header.h"
#include "samples/sum_builder.h"
#include "support/temp_drives.h"

namespace {

using talvo::platform::Bytes;
using talvo::samples::SumBuilder;
using talvo::samples::SumHeaderPlan;
using namespace talvo::sum;

SumHeaderPlan header(int version, int streams = 5) {
  SumHeaderPlan h;
  h.version = version;
  h.streams = streams;
  return h;
}

std::optional<std::string> date_of(const Bytes& b, int prt = 0, std::ostream& out = std::cout) {
  return sumdate_from_source(MemorySource(b), prt, out);
}

class EveryVersion : public ::testing::TestWithParam<int> {};

// 1,503 records of DATA in three blocks, between blocks of other types that
// add nothing, whatever their size.
TEST_P(EveryVersion, CountsDataRecordsPlusTwo) {
  // The blocks hold 600 + 600 + 303 = 1,503 records; two more seconds make 1,505, which is 25:05.
  // sumdatefromstring gives the same date without the length.
  SumBuilder b(header(GetParam()));
  b.thresh(0, {100, 200, 300, 400, 500})
      .data(0, 600)
      .block(7, 10, Bytes(2000, 1))
      .data(600, 600)
      .block(12, 20, Bytes(50, 0))
      .data(1200, 303);
  EXPECT_EQ(date_of(b.bytes()), "2005-03-14 10:23 {25:05}");
  EXPECT_EQ(sumdatefromstring(b.bytes()), "2005-03-14 10:23");
}

TEST_P(EveryVersion, StrayBytesAfterTheLastBlockGiveErr2) {
  SumBuilder base(header(GetParam()));
  base.data(0, 20);
  // Goes up to one byte less than a block header, whose size depends on the version. The 20
  // records counted before the stray bytes are lost: the mark replaces the length.
  for (std::size_t stray = 1; stray < base.block_header_size(); ++stray) {
    SumBuilder b = base;
    b.raw(Bytes(stray, 0x11));
    EXPECT_EQ(date_of(b.bytes()), "2005-03-14 10:23{err2}") << stray;
  }
}

INSTANTIATE_TEST_SUITE_P(Sum, EveryVersion, ::testing::Values(104, 106, 108, 110, 112, 114, 116, 118));

TEST(SumLength, ChainForms) {
  struct Case {
    const char* name;
    SumBuilder file;
    std::string want;
  };
  // Five streams take ten bytes a record, and two seconds are added once there is DATA: 6,000
  // records give 100:02, while a chain without DATA stays at 0:00. The size past the end is taken
  // at its word, 1,000 records or 16:42, although the loader refuses such a block. 289 payload
  // bytes hold 28 whole records, so 0:30.
  Case cases[] = {
      {"no blocks", SumBuilder(header(118)), " { 0:00}"},
      {"no DATA", SumBuilder(header(110)).thresh(0, {1, 2, 3, 4, 5}), " { 0:00}"},
      {"100 minutes", SumBuilder(header(116)).data(0, 5400).data(5400, 600), " {100:02}"},
      {"size 0 ends the chain", SumBuilder(header(118)).data(0, 58).end_mark().data(58, 600).raw({1, 2, 3}),
       " { 1:00}"},
      {"size below the block header", SumBuilder(header(114)).data(0, 10).block_sized(5, 0, 10, Bytes(40)),
       "{err2}"},
      {"size past the end counts as stored",
       SumBuilder(header(118)).block_sized(8 + 10 * 1000, 0, 0, Bytes(10 * 5)), " {16:42}"},
      {"old form 2 streams", SumBuilder(header(106, 2)).data(0, 118), " { 2:00}"},
      {"odd payload rounds down", SumBuilder(header(118)).block(0, 0, Bytes(10 * 28 + 9)), " { 0:30}"},
      {"no streams", SumBuilder(header(118, 0)).data(0, 10), "{err3}"},
      {"negative streams", SumBuilder(header(104, -3)).block(0, 0, Bytes(60)), "{err3}"},
  };
  for (auto& c : cases) EXPECT_EQ(date_of(c.file.bytes()), "2005-03-14 10:23" + c.want) << c.name;
}

TEST(SumLength, InputOutputErrors) {
  SumBuilder b(header(118));
  b.data(0, 100).data(100, 100);
  // The extra header cannot be read.
  EXPECT_EQ(_sumlength(test::FailingSource(b.bytes(), 300), kHeaderSize, 118, 5), "{err1}");
  // Reading the second block header fails: the first block stands.
  const std::uint64_t second = kHeaderSize + kExtraHeaderSize + 8 + 1000;
  EXPECT_EQ(_sumlength(test::FailingSource(b.bytes(), second + 4), kHeaderSize, 118, 5), " { 1:42}");
}

TEST(SumDate, RefusedHeadersAndTheirMessages) {
  auto with = [](auto change) {
    SumHeaderPlan h = header(118);
    change(h);
    return SumBuilder(h).data(0, 10).bytes();
  };
  Bytes short_file = SumBuilder(header(110)).bytes();
  // One byte less than the 292-byte header.
  short_file.resize(291);
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
  } cases[] = {
      {"291 bytes", short_file, "Error unpacking header\n"},
      {"RAWD", with([](SumHeaderPlan& h) { h.magic = "RAWD"; }), "Not a SUM file\n"},
      {"version 120", with([](SumHeaderPlan& h) { h.version = 120; }), "incorrect format 120\n"},
      {"version 105", with([](SumHeaderPlan& h) { h.version = 105; }), "incorrect format 105\n"},
      {"day 0", with([](SumHeaderPlan& h) { h.datecode = 0; }), "Date out of range 0 37380\n"},
      {"time 86400", with([](SumHeaderPlan& h) { h.timecode = 86400; }), "Date out of range 732019 86400\n"},
  };
  // Level 0 is silent and any other level tried, -1 included, prints the same message. Reading
  // from a string must refuse the same images in the same words. 86400 is the first value past the
  // day's last second, 86399.
  for (const auto& c : cases) {
    std::ostringstream quiet, loud;
    EXPECT_EQ(date_of(c.file, 0, quiet), std::nullopt) << c.name;
    EXPECT_EQ(quiet.str(), "") << c.name;
    EXPECT_EQ(date_of(c.file, 1, loud), std::nullopt) << c.name;
    EXPECT_EQ(loud.str(), c.message) << c.name;
    std::ostringstream negative;
    date_of(c.file, -1, negative);
    EXPECT_EQ(negative.str(), c.message) << c.name;
    std::ostringstream from_string;
    EXPECT_EQ(sumdatefromstring(c.file, 1, from_string), std::nullopt) << c.name;
    EXPECT_EQ(from_string.str(), c.message) << c.name;
  }
  std::ostringstream io;
  // The same short bytes give another message here, because the read itself fails before the
  // length of the header can matter.
  EXPECT_EQ(sumdate_from_source(test::FailingSource(short_file, 0), 1, io), std::nullopt);
  EXPECT_EQ(io.str(), "Error reading file header\n");
}

TEST(SumDate, DropsSecondsAndReadsFiles) {
  talvo::testing::TempDrives drives;
  SumHeaderPlan h = header(112);
  // The 59 seconds are cut off and not rounded up to 10:24.
  h.timecode = 37439;  // 10:23:59
  SumBuilder(h).data(0, 58).write(drives.drive('c') / "Sess.SUM");
  EXPECT_EQ(sumdate("C:\\sess.sum"), "2005-03-14 10:23 { 1:00}");
  std::ostringstream out;
  EXPECT_EQ(sumdate("c:\\missing.sum", 1, out), std::nullopt);
  EXPECT_EQ(out.str(), "unable to open c:\\missing.sum\n");
}

}  // namespace
