/*
 * Checks lookup and rewriting of RAW header fields, and the conversion of date texts to day
 * numbers. A test describes a file as a plan, the builder turns the plan into bytes, put stores
 * them under c:/raw, and the code under test opens that path. The lookup tests run the same full
 * plan through several versions, so differing answers come from the version alone. The write tests
 * compare the bytes on disk before and after. The date tests need no file and tell three outcomes
 * apart: a value, success without a date, and an error.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "formats/raw/header.h"
#include "raw_fixture.h"

namespace talvo::raw::testing {
namespace {

using samples::build_raw;
using samples::RawFilePlan;

// Gives the fields set here values that can be recognised when read back. The date, time and
// machine number are not set, so the values expected for them below are the builder's own.
RawFilePlan full_plan(std::uint16_t version) {
  RawFilePlan s;
  s.version = version;
  s.clientcode = "JD01";
  s.clientname = "Jane Doe";
  s.clockrate = 256;
  s.formatstring = "CCIRI";
  s.lcode = 2;
  s.subset = 0;
  s.bsex = 'F';
  s.filler = "PB=422p build";
  s.birthdate = 733184;
  s.xguid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  s.summaryoffset = 4096;
  s.channels = {channel_of(10)};
  s.channels[0].typecode = 3;
  s.channels[0].id = 4711;
  return s;
}

// Fixes the lookup to its text form, so that a number passed as text, such as "7", does not reach
// the integer overload.
std::optional<HeaderValue> field(RawFile& fd, std::string_view name) { return rawheaderfield(fd, name); }
// num and txt choose the variant alternative explicitly. Variants compare equal only when they
// hold the same alternative, so a number returned as text would fail the test.
HeaderValue num(std::int64_t v) { return v; }
HeaderValue txt(const char* v) { return std::string(v); }

TEST_F(RawFiles, HeaderFieldsByNameNumberAndText) {
  auto fd = open(put("a.raw", full_plan(110)));
  // The order of the rows matters: a row's index is also the field number used in the loop below,
  // so FILETYPE must stay 0 and SUMMARYOFFSET 18.
  const std::pair<const char*, HeaderValue> rows[] = {
      {"FILETYPE", txt("RAWD")},
      {"VERSION", num(110)},
      {"DATECODE", num(735399)},
      {"TIMECODE", num(43200)},
      {"CLIENTCODE", txt("JD01")},
      {"CLIENTNAME", txt("Jane Doe")},
      {"MACHINEID", num(59999)},
      {"CLOCKRATE", num(256)},
      {"NUMBERCHANNELS", num(1)},
      {"FORMATSTRING", txt("CCIRI")},
      {"LCODE", num(2)},
      {"SUBSET", num(0)},
      {"BSEX", num('F')},
      {"FILLER", txt("PB=422p build")},
      {"JDOB", num(733184)},
      {"XGUID", txt("ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
      {"DEVICETYPE", num(3)},
      {"ID", num(4711)},
      {"SUMMARYOFFSET", num(4096)},
  };
  // Each field is fetched in three ways, for example CLOCKRATE by name, by the integer 7 and by
  // the text "7", and all must agree.
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    EXPECT_EQ(field(fd, rows[row].first), rows[row].second) << rows[row].first;
    EXPECT_EQ(rawheaderfield(fd, static_cast<std::int64_t>(row)), rows[row].second) << row;
    EXPECT_EQ(field(fd, std::to_string(row)), rows[row].second) << row;
  }
  // ALL is no field but a request for the list of names, which comes back as the vector
  // alternative.
  auto all = field(fd, "ALL");
  ASSERT_TRUE(all);
  const auto& names = std::get<std::vector<std::string>>(*all);
  ASSERT_EQ(names.size(), 19u);
  EXPECT_EQ(names.front(), "FILETYPE");
  EXPECT_EQ(names.back(), "SUMMARYOFFSET");

  // With 19 fields the last valid number is 18, so "19" is just out of range. Names must match in
  // case, and an empty name finds nothing.
  for (const char* bad : {"19", "-1", "clockrate", "SEVEN", ""})
    EXPECT_EQ(field(fd, bad), std::nullopt) << bad;
  EXPECT_EQ(rawheaderfield(fd, 19), std::nullopt);
  EXPECT_EQ(rawheaderfield(fd, -1), std::nullopt);
}

TEST_F(RawFiles, HeaderFieldsOfOlderVersions) {
  // Version 108 has the extra header with XGUID and ID, but no summary offset. A known name that
  // the version lacks gives nullopt, just like an unknown one.
  auto fd108 = open(put("108.raw", full_plan(108)));
  EXPECT_EQ(field(fd108, "XGUID"), txt("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  EXPECT_EQ(field(fd108, "JDOB"), num(733184));
  EXPECT_EQ(field(fd108, "ID"), num(4711));
  EXPECT_EQ(field(fd108, "SUMMARYOFFSET"), std::nullopt);

  auto fd106 = open(put("106.raw", full_plan(106)));
  EXPECT_EQ(field(fd106, "FILLER"), txt("PB=422p build"));
  EXPECT_EQ(field(fd106, "LCODE"), num(2));
  EXPECT_EQ(field(fd106, "XGUID"), std::nullopt);  // not part of a 106 header

  // 104 files carry no extra header; the first slot is still there.
  auto fd104 = open(put("104.raw", full_plan(104)));
  EXPECT_EQ(field(fd104, "FILLER"), std::nullopt);
  EXPECT_EQ(field(fd104, "LCODE"), std::nullopt);
  // DEVICETYPE belongs to the channel slot and CLOCKRATE to the main header, so both survive
  // without an extra header.
  EXPECT_EQ(field(fd104, "DEVICETYPE"), num(3));
  EXPECT_EQ(field(fd104, "CLOCKRATE"), num(256));

  // Version 112 is not accepted at all: even FILETYPE, the first field, and the plain list of
  // names are withheld.
  RawFilePlan v112 = full_plan(110);
  v112.version = 112;
  auto fd112 = open(put("112.raw", v112));
  EXPECT_EQ(field(fd112, "ALL"), std::nullopt);
  EXPECT_EQ(field(fd112, "FILETYPE"), std::nullopt);

  auto cut = build_raw(full_plan(110));  // main header complete, extra header cut
  // The main header takes 270 bytes, so 300 leaves only 30 bytes of the extra header. Fields of
  // the main header must still be found.
  cut.truncate(300);
  auto fdcut = open(put("cut.raw", cut));
  EXPECT_EQ(field(fdcut, "CLIENTCODE"), txt("JD01"));
  EXPECT_EQ(field(fdcut, "JDOB"), std::nullopt);
}

TEST_F(RawFiles, HeaderFieldDiagnostics) {
  auto fd = open(put("a.raw", full_plan(108)));
  ::testing::internal::CaptureStdout();
  // The third argument turns on messages to stdout. NOPE is an unknown name, while SUMMARYOFFSET
  // is a known one that a 108 file does not have; both must be mentioned.
  rawheaderfield(fd, "NOPE", 1);
  rawheaderfield(fd, "SUMMARYOFFSET", 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("NOPE not in list"), std::string::npos) << out;
  EXPECT_NE(out.find("SUMMARYOFFSET"), std::string::npos) << out;
}

std::string slurp(const std::filesystem::path& p) {
  // Binary mode keeps the bytes as they are on every platform, which the offsets and sizes
  // compared below rely on.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RawFiles, WriteHeaderRewritesOnlyClientFields) {
  RawFilePlan s = full_plan(110);
  s.clientname = std::string(64, 'N');  // no zero byte in the old name
  const auto img = build_raw(s);
  const auto path = put("a.raw", img);
  // The code field holds 32 bytes, so 40 letters are cut to 32 and leave no room for a closing
  // zero. The fourth argument must leave no mark in the file.
  ASSERT_EQ(writeheader(path, std::string(40, 'I'), "Ann", "ignored"), kWriteOk);
  const std::string after = slurp(host("a.raw"));
  ASSERT_EQ(after.size(), img.bytes.size());
  EXPECT_EQ(after.substr(14, 32), std::string(32, 'I'));
  // The new name is padded with zeros to all 64 bytes; otherwise the rest of the old N's would
  // show up behind "Ann".
  EXPECT_EQ(after.substr(46, 64), "Ann" + std::string(61, '\0'));
  // Together the four ranges cover the whole file: 0 to 13, 14 to 45 (code), 46 to 109 (name) and
  // 110 to the end.
  EXPECT_EQ(after.substr(0, 14), img.str().substr(0, 14));
  EXPECT_EQ(after.substr(110), img.str().substr(110));  // extra header, xguid and data unchanged

  // A second write over a completely filled code field must clear its tail: 5 letters and 27
  // zeros.
  ASSERT_EQ(writeheader(path, "ABCDE", "Bob"), kWriteOk);
  EXPECT_EQ(slurp(host("a.raw")).substr(14, 32), "ABCDE" + std::string(27, '\0'));
}

TEST_F(RawFiles, WriteHeaderFailuresLeaveFileAlone) {
  RawFilePlan bad_type = full_plan(106);
  bad_type.filetype = "RAWX";
  RawFilePlan v112 = full_plan(110);
  v112.version = 112;
  auto short_file = build_raw(full_plan(110));
  // One byte less than the 270 of the main header.
  short_file.truncate(269);
  struct Case {
    const char* name;
    samples::RawImage img;
    int code;
  } cases[] = {
      {"type.raw", build_raw(bad_type), kWriteNotRawd},
      {"v112.raw", build_raw(v112), kWriteBadVersion},
      {"short.raw", short_file, kWriteShortHeader},
  };
  for (auto& c : cases) {
    const auto path = put(c.name, c.img);
    EXPECT_EQ(writeheader(path, "X", "Y"), c.code) << c.name;
    // The return code alone would not show a partial write, so the whole file is compared with the
    // image it was made from.
    EXPECT_EQ(slurp(host(c.name)), c.img.str()) << c.name;
  }
  EXPECT_EQ(writeheader("c:/raw/none.raw", "X", "Y"), kWriteCannotOpen);
  // Opening for writing must not create a file that was not there.
  EXPECT_FALSE(std::filesystem::exists(host("none.raw")));
  // A file 106 dated by rawdate although its type is not RAWD.
  EXPECT_TRUE(rawdate("c:/raw/type.raw"));
}

TEST(RawText, CstringCutsAtFirstZero) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes after the first zero in the string; a plain literal would already
  // end there and the cut would not be tested.
  EXPECT_EQ(cstring("AB\0\0\0\0"s, 6), "AB");
  EXPECT_EQ(cstring("\0ABC"s, 4), "");
  // Without a zero in reach, the given length is the limit.
  EXPECT_EQ(cstring("ABCDEFGH", 4), "ABCD");
  EXPECT_EQ(cstring("ABCDEFGH"), "ABCDEFGH");
  EXPECT_EQ(cstring("AB\0CD"s), "AB");
}

TEST(RawDates, DatesOfBirth) {
  // Day numbers as literals, not from the calendar under test (checked with
  // Python's date.toordinal, which counts 1 January of year 1 as day 1).
  struct Case {
    // Years below 8 count from 2000 and other short years from 1900, so 07 is 2007, 08 is 1908 and
    // 150 is 2050. Text without three slash-separated parts is no error but gives day 0.
    std::optional<std::string_view> text;
    std::int64_t day;
  } cases[] = {
      {"05/22/2008", 733184},  // 2008-05-22
      {"05/22/08", 696659},    // 1908-05-22
      {"05/22/07", 732818},    // 2007-05-22
      {"05/22/0", 730262},     // 2000-05-22
      {"05/22/150", 748524},   // 2050-05-22
      {"2008-05-22", 0},       // not month/day/year
      {"05/22", 0},            // two parts
      {std::nullopt, 0},       // no date
  };
  for (const auto& c : cases) {
    auto r = rawdateofbirth(c.text);
    EXPECT_TRUE(r.ok()) << c.text.value_or("(none)");
    EXPECT_EQ(r.value, c.day) << c.text.value_or("(none)");
  }
  // These do have three parts, but a part is not a number or the day does not exist, as 29
  // February in 2001. That is an error, not day 0, and the age passes it on.
  for (const char* bad : {"13/01/2000", "04/31/2000", "02/29/2001", "ab/01/2000", "01/01/x"}) {
    EXPECT_FALSE(rawdateofbirth(bad).ok()) << bad;
    EXPECT_FALSE(rawageofclient(bad).ok()) << bad;
  }
  EXPECT_EQ(_rawdb("05/22/2008").value, (platform::CivilDate{2008, 5, 22}));
}

TEST(RawDates, AgeCountsDaysOverYearLength) {
  platform::LocalTime now;
  now.date = {2009, 5, 22};
  now.hour = 12;
  auto age = rawageofclient("05/22/2008", now);
  ASSERT_TRUE(age.ok());
  // From 22 May 2008 to 22 May 2009 are 365 days, and noon adds half a day.
  EXPECT_DOUBLE_EQ(age.value, 365.5 / 365.24);
  EXPECT_EQ(rawageofclient(std::nullopt, now).value, 0.0);
  // Text that is no date gives age 0 without an error, the same as a missing date.
  EXPECT_EQ(rawageofclient("nonsense", now).value, 0.0);
  EXPECT_GT(rawageofclient("05/22/2008").value, 18.0);  // measured today
}

TEST(RawDates, DateTimeTexts) {
  using P = std::pair<std::int64_t, double>;
  struct Case {
    const char* text;
    // Day number and seconds since midnight: 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5. An empty
    // value means that the text holds no date.
    std::optional<P> want;
  } cases[] = {
      {"06/15/2014 12:00:00", P{735399, 43200.0}},   // 2014-06-15
      {"06/15/2014 12:00", P{735399, 43200.0}},      // two time parts: 12:00:00
      {"06/15/2014", P{735399, 43200.0}},            // no time part: 12:00:00
      {"06/15/2014 01:02:03.5", P{735399, 3723.5}},  // fractional seconds
      {"06/15/14 00:00:00", P{698874, 0.0}},         // 1914-06-15
      {"2014-06-15 12:00:00", std::nullopt},         // three parts or nothing
  };
  for (const auto& c : cases) {
    auto r = rawdatetime(c.text);
    EXPECT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r.value, c.want) << c.text;
  }
  EXPECT_EQ(rawdatetime(std::nullopt).value, std::nullopt);
  // The date has its three parts here, so a bad hour, minute or day is an error and does not fall
  // back to noon or to an empty value.
  for (const char* bad :
       {"06/15/2014 25:00:00", "06/15/2014 aa:00:00", "06/31/2014 12:00:00", "06/15/2014 12:60:00"})
    EXPECT_FALSE(rawdatetime(bad).ok()) << bad;
}

}  // namespace
}  // namespace talvo::raw::testing
