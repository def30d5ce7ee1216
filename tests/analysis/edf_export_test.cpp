/*
 * Turns generated RAW recordings into EDF+ files and reads them back to check samples, header
 * fields, annotations, warnings and refusals. A test builds a RawFilePlan, may damage it, writes
 * it into the fixture's scratch folder, runs export_edf and opens the output. Two parameterised
 * suites run shared case tables; most other tests loop over a local table of inputs and expected
 * outcomes. EDFlib reads the output where it can, read_edf_records where record times or EDF+D
 * matter, and plain header bytes are read for fields EDFlib does not pass on. Loops reuse file
 * names, so they depend on the export replacing an older output by default.
 */
#include "analysis/edf_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <tuple>

#include "edf_cases.h"
#include "edf_reader.h"
#include "edf_records.h"
#include "formats/raw/channels.h"
#include "support/temp_drives.h"

namespace talvo::analysis {
namespace {

using samples::RawFilePlan;
using talvo::testing::EdfCase;
using talvo::testing::EdfReader;
using talvo::testing::TempDrives;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

// Gives each test its own scratch folder, with the RAW inputs and the exports side by side, so
// that outputs() can tell what an export left behind.
class EdfExport : public ::testing::Test {
 protected:
  // Returns the path, so the failure check has to be EXPECT_TRUE: the ASSERT macros work only in
  // functions that return void. A second call with the same name writes to the same path, which
  // the loops below use to swap the recording.
  fs::path write_raw(const RawFilePlan& spec, const std::string& name = "in.raw") {
    const fs::path p = drives_.root() / name;
    EXPECT_TRUE(samples::build_raw(spec).write(p));
    return p;
  }
  fs::path out(const std::string& name = "out.edf") const { return drives_.root() / name; }
  // Every file in the scratch folder other than the RAW input.
  std::vector<std::string> outputs() const {
    // The order of a directory_iterator is unspecified, so callers compare the result with an
    // empty list or a single name. A test that expects several outputs would have to sort them
    // first.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(drives_.root()))
      if (e.path().extension() != ".raw") names.push_back(e.path().filename().string());
    return names;
  }
  TempDrives drives_;
};

// Adds the case parameter to the fixture, so that the table-driven tests share write_raw(), out()
// and outputs() with the plain TEST_F tests.
class EdfExportCase : public EdfExport, public ::testing::WithParamInterface<EdfCase> {};

// Takes undamaged recordings through the default export and demands no warnings at all. The
// expected samples come from the project's own RAW reader, run on the same input file.
TEST_P(EdfExportCase, EdflibReadsBackTheChannelsTheHeaderAndTheAnnotations) {
  const EdfCase& c = GetParam();
  const fs::path raw = write_raw(c.spec);
  const EdfResult r = export_edf(raw, out());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(r.warnings, ::testing::IsEmpty());

  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  EXPECT_EQ(edf.hdr().filetype, EDFLIB_FILETYPE_EDFPLUS);
  EXPECT_EQ(edf.hdr().startdate_year, 2014);
  EXPECT_EQ(edf.hdr().startdate_month, 6);
  EXPECT_EQ(edf.hdr().startdate_day, 15);
  EXPECT_EQ(edf.hdr().starttime_hour, 12);
  // Without the identify option the name is given as "X" and the birth date stays empty;
  // IdentifyPutsTheNameAndBirthDateInTheHeader covers the other setting.
  EXPECT_STREQ(edf.hdr().patientcode, "demo");
  EXPECT_STREQ(edf.hdr().patient_name, "X");
  EXPECT_STREQ(edf.hdr().birthdate, "");
  // A format 104 case must come out with no sex; for other versions 'F' must read back as Female
  // and any other value as Male.
  const char* sex = c.spec.version == 104 ? "" : c.spec.bsex == 'F' ? "Female" : "Male";
  EXPECT_STREQ(edf.hdr().gender, sex);

  ASSERT_EQ(edf.hdr().edfsignals, static_cast<int>(c.spec.channels.size()));
  auto fd = raw::RawFile::open_host(raw);
  ASSERT_TRUE(fd);
  for (int k = 0; k < edf.hdr().edfsignals; ++k) {
    SCOPED_TRACE(k);
    const auto& ch = c.spec.channels[static_cast<std::size_t>(k)];
    EXPECT_EQ(edf.label(k), c.labels[static_cast<std::size_t>(k)]);
    EXPECT_EQ(edf.unit(k), "uV");
    // The rate divisor sets the channel's rate: at a clock rate of 256, a subset of 2 gives 128
    // samples a second.
    EXPECT_DOUBLE_EQ(edf.rate(k), static_cast<double>(c.spec.clockrate) / ch.subset);

    const raw::RawValues expected = raw::rawreadvalues(*fd, static_cast<unsigned>(k));
    ASSERT_TRUE(expected.ok());
    const std::vector<double> phys = edf.physical(k);
    const std::vector<int> dig = edf.digital(k);
    const std::size_t n = expected.values.size();
    // Padding fills the last record only.
    ASSERT_GE(phys.size(), n);
    // The bound is strict because a whole record of padding would mean one record too many. With
    // 256 samples a record, 300 samples become 512, and 512 stay 512.
    EXPECT_LT(phys.size(), n + static_cast<std::size_t>(edf.signal(k).smp_in_datarecord));
    // A scale factor may be negative, while a tolerance has to be positive.
    const double step = std::fabs(ch.scalefactor);
    for (std::size_t i = 0; i < n; ++i) {
      // Physical values are computed from the range written as short header text, so they may be
      // off by up to one digital step. The stored integers have no such excuse: times the scale
      // factor they must give the RAW value.
      ASSERT_NEAR(phys[i], expected.values[i], step) << "sample " << i;
      ASSERT_DOUBLE_EQ(dig[i] * ch.scalefactor, expected.values[i]) << "sample " << i;
    }
    for (std::size_t i = n; i < phys.size(); ++i) ASSERT_EQ(dig[i], 0);
  }

  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), c.annotations.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(notes[i].onset, c.annotations[i].first, 1e-4) << i;
    EXPECT_EQ(notes[i].text, c.annotations[i].second) << i;
  }
  // The export may leave nothing but the finished file, so a forgotten temporary file fails here.
  EXPECT_EQ(outputs(), std::vector<std::string>{"out.edf"});
}

// The case name becomes part of the test name, so names must be unique and hold only characters
// that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Builders, EdfExportCase, ::testing::ValuesIn(talvo::testing::edf_cases()),
                         [](const auto& info) { return info.param.name; });

// Recordings at the export's limits, read back by EDFlib: each channel's
// samples as far as the file holds them whole, the rest of its records
// zeros, every annotation whole, the start as the header must give it, and
// the warnings that say what was lost.
class EdfLimitCase : public EdfExport, public ::testing::WithParamInterface<EdfCase> {};

// Writes two inputs: whole.raw straight from the plan, which supplies the expected samples, and
// in.raw from c.image(), which is what gets exported. Comparing the export with its own input
// would hide samples lost to the damage.
TEST_P(EdfLimitCase, EdflibReadsBackWhatTheFileHolds) {
  const EdfCase& c = GetParam();
  // The samples as the undamaged file holds them.
  const fs::path whole = write_raw(c.spec, "whole.raw");
  const fs::path raw = drives_.root() / "in.raw";
  ASSERT_TRUE(c.image().write(raw));
  const EdfResult r = export_edf(raw, out());
  ASSERT_TRUE(r.ok) << r.error;
  // A case that lists no warnings allows none. A case that lists some needs each of them present,
  // as a substring, but tolerates others beside them.
  if (c.warnings.empty()) {
    EXPECT_THAT(r.warnings, ::testing::IsEmpty());
  }
  for (const auto& w : c.warnings) EXPECT_THAT(r.warnings, ::testing::Contains(HasSubstr(w)));

  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  char start[32];
  std::snprintf(start, sizeof start, "%04d-%02d-%02dT%02d:%02d:%02d", edf.hdr().startdate_year,
                edf.hdr().startdate_month, edf.hdr().startdate_day, edf.hdr().starttime_hour,
                edf.hdr().starttime_minute, edf.hdr().starttime_second);
  // The start is compared as one text, such as 2014-06-15T12:00:00, so a failure shows the whole
  // date and time at once.
  EXPECT_EQ(start, c.start);
  EXPECT_EQ(EdfReader::trimmed(edf.hdr().patientcode), c.patient_code);
  if (!c.recording_additional.empty()) {
    EXPECT_EQ(EdfReader::trimmed(edf.hdr().recording_additional), c.recording_additional);
  }
  ASSERT_EQ(edf.hdr().edfsignals, static_cast<int>(c.labels.size()));
  auto fd = raw::RawFile::open_host(whole);
  ASSERT_TRUE(fd);
  for (int k = 0; k < edf.hdr().edfsignals; ++k) {
    SCOPED_TRACE(k);
    const auto kk = static_cast<std::size_t>(k);
    EXPECT_EQ(edf.label(k), c.labels[kk]);
    raw::RawValues expected = raw::rawreadvalues(*fd, static_cast<unsigned>(k));
    ASSERT_TRUE(expected.ok());
    // An empty kept list means that all samples survive. Otherwise it holds one count per channel,
    // and the expected values are cut to that length; the loop over dig below then requires zeros
    // from there on.
    if (!c.kept.empty()) expected.values.resize(c.kept[kk]);
    const std::vector<double> phys = edf.physical(k);
    const std::vector<int> dig = edf.digital(k);
    ASSERT_GE(phys.size(), expected.values.size());
    const double step = std::fabs(c.spec.channels[kk].scalefactor);
    // The tolerance counts digital steps, so a case whose samples must be rescaled can allow more
    // than one step.
    for (std::size_t i = 0; i < expected.values.size(); ++i)
      ASSERT_NEAR(phys[i], expected.values[i], c.tolerance * step) << "sample " << i;
    for (std::size_t i = expected.values.size(); i < dig.size(); ++i) ASSERT_EQ(dig[i], 0) << "sample " << i;
  }
  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), c.annotations.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_NEAR(notes[i].onset, c.annotations[i].first, 1e-4) << i;
    EXPECT_EQ(notes[i].text, c.annotations[i].second) << i;
  }
  // The count the export reports must agree with what the reader finds in the file.
  EXPECT_EQ(r.annotations, c.annotations.size());
}

// The cases EDFlib's reader opens (it knows no year "yy": MNE reads that
// file in the MNE check).
std::vector<EdfCase> edflib_limit_cases() {
  // Filtering happens while the suite is being set up, so a case that EDFlib cannot open makes no
  // test here instead of a skipped one.
  auto cases = talvo::testing::edf_limit_cases();
  std::erase_if(cases, [](const EdfCase& c) { return !c.edflib_reads; });
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Limits, EdfLimitCase, ::testing::ValuesIn(edflib_limit_cases()),
                         [](const auto& info) { return info.param.name; });

// The healthy recording that most tests below start from and then alter. At 256 samples a second
// its 512 samples a channel fill two records of one second exactly, so an unaltered export needs
// no padding and no annotation for the end of data.
RawFilePlan two_channels() {
  RawFilePlan s;
  s.version = 110;
  s.clientname = "Jane Doe";
  s.channels.resize(2);
  for (auto& c : s.channels) {
    c.scalefactor = 0.5;
    c.blocks = {samples::sample_block(talvo::testing::test_samples(512, 1))};
  }
  return s;
}

// The expected name is the plan's clientname; the birth date is the one the plan holds by default,
// as two_channels() does not set it.
TEST_F(EdfExport, IdentifyPutsTheNameAndBirthDateInTheHeader) {
  const EdfOptions identify{.identify = true};
  ASSERT_TRUE(export_edf(write_raw(two_channels()), out(), identify).ok);
  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  EXPECT_STREQ(edf.hdr().patient_name, "Jane Doe");
  EXPECT_EQ(edf.hdr().birthdate_year, 2008);
  EXPECT_EQ(edf.hdr().birthdate_month, 5);
  EXPECT_EQ(edf.hdr().birthdate_day, 22);
}

TEST_F(EdfExport, ChannelsThatCannotBeReadAreLeftOutWithAWarning) {
  // The damage is a plain function pointer, which works because the lambdas in the table capture
  // nothing. Each one alters a fresh copy of the plan, so rows do not affect each other.
  struct Row {
    const char* what;
    void (*damage)(RawFilePlan&);
    const char* warning;
  };
  // Every row spoils index 1, which the messages call Ch2 since they count from 1. The two extreme
  // scale factors are finite and not zero, yet they must be turned down as well, because no usable
  // physical range comes of them.
  const Row rows[] = {
      {"no data", [](RawFilePlan& s) { s.channels[1].blocks.clear(); }, "Ch2 left out: it holds no data"},
      {"scale 0", [](RawFilePlan& s) { s.channels[1].scalefactor = 0; }, "Ch2 left out: its scale factor"},
      {"scale NaN", [](RawFilePlan& s) { s.channels[1].scalefactor = NAN; },
       "Ch2 left out: its scale factor nan"},
      {"scale 1e-300", [](RawFilePlan& s) { s.channels[1].scalefactor = 1e-300; },
       "its scale factor 1e-300 gives"},
      {"scale 1e300", [](RawFilePlan& s) { s.channels[1].scalefactor = 1e300; },
       "its scale factor 1e+300 gives"},
      {"subset 0", [](RawFilePlan& s) { s.channels[1].subset = 0; }, "Ch2 left out: its rate divisor is 0"},
      {"odd block", [](RawFilePlan& s) { s.channels[1].blocks[0].payload.push_back(1); },
       "odd number of bytes"},
      {"block past the end", [](RawFilePlan& s) { s.channels[1].blocks[0].length = 1u << 30; },
       "Ch2 left out: its data lie past the end of the file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawFilePlan s = two_channels();
    row.damage(s);
    const EdfResult r = export_edf(write_raw(s), out());
    // One unreadable channel must not cost the other: the export succeeds, and the file holds the
    // single channel that is left.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_THAT(r.warnings, ::testing::Contains(HasSubstr(row.warning)));
    EdfReader edf(out());
    ASSERT_TRUE(edf.ok());
    EXPECT_EQ(edf.hdr().edfsignals, 1);
  }
}

TEST_F(EdfExport, AChannelWhoseChainIsAnothersIsLeftOut) {
  samples::RawImage image = samples::build_raw(two_channels());
  // The plan cannot express two channels that share a chain, so the finished image is patched.
  // Both slots then lead to the same blocks, and the channel that comes later is the one dropped.
  image.set_u32(image.slot(1) + 16, image.blocks[0][0]);  // slot 1's dboffset: channel 0's first block
  const fs::path raw = drives_.root() / "shared.raw";
  ASSERT_TRUE(image.write(raw));
  const EdfResult r = export_edf(raw, out());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(r.warnings, ::testing::Contains(HasSubstr("Ch2 left out")));
  // The result counts exported channels; the annotation signal is not among them.
  EXPECT_EQ(r.signals, 1u);
}

TEST_F(EdfExport, ARefusedRecordingLeavesNoFileBehind) {
  struct Row {
    const char* what;
    void (*damage)(RawFilePlan&);
    const char* error;
  };
  // These faults concern the recording as a whole or leave no channel to write, so the export must
  // fail instead of warning.
  const Row rows[] = {
      {"format 107", [](RawFilePlan& s) { s.version = 107; }, "not a RAW file"},
      {"no RAWD", [](RawFilePlan& s) { s.filetype = "RAWX"; }, "does not begin with RAWD"},
      {"clock rate 0", [](RawFilePlan& s) { s.clockrate = 0; }, "clock rate is 0"},
      {"no channel", [](RawFilePlan& s) { s.channels.clear(); }, "no channel can be exported"},
      {"no samples",
       [](RawFilePlan& s) {
         // The block stays but has no payload. That differs from a channel without blocks, and it
         // must lead to its own message.
         for (auto& c : s.channels) c.blocks = {samples::sample_block({})};
       },
       "no samples"},
      // 128 channels at 40,960 per second fill 10 MB a second; the
      // annotation signal does not fit beside them.
      {"record over 10 MB",
       [](RawFilePlan& s) {
         s.version = 104;
         s.clockrate = 40960;
         s.channels.assign(128, s.channels[0]);
         // One stored sample is enough, because the limit applies to the size of a record and not
         // to the length of the recording: 128 channels * 40960 samples * 2 bytes = 10485760 bytes
         // for a second.
         for (auto& c : s.channels) c.blocks = {samples::sample_block({1})};
       },
       "exceed 10 MB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Exporting the unaltered plan first shows that it is acceptable, so the refusal that follows
    // comes from the row's damage alone.
    const EdfResult r = export_edf(write_raw(two_channels()), out());  // an older file stays in place
    ASSERT_TRUE(r.ok);
    RawFilePlan s = two_channels();
    row.damage(s);
    // With the good export gone, an empty outputs() below shows that the refused export left
    // neither a partial result nor a temporary file.
    fs::remove(out());
    const EdfResult bad = export_edf(write_raw(s), out());
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.error, HasSubstr(row.error));
    EXPECT_THAT(outputs(), ::testing::IsEmpty());
  }
  // An input that cannot be opened must also fail without creating the output.
  const EdfResult missing = export_edf(drives_.root() / "none.raw", out());
  EXPECT_FALSE(missing.ok);
  EXPECT_THAT(outputs(), ::testing::IsEmpty());
}

TEST_F(EdfExport, WithoutReplaceAnExistingFileStays) {
  const fs::path raw = write_raw(two_channels());
  ASSERT_TRUE(export_edf(raw, out()).ok);
  const auto size = fs::file_size(out());
  RawFilePlan longer = two_channels();
  // The second recording has more samples than the first, so an export that did overwrite the file
  // would change its size and be noticed.
  longer.channels[0].blocks.push_back(longer.channels[0].blocks[0]);
  const EdfResult r = export_edf(write_raw(longer, "longer.raw"), out(), EdfOptions{.replace = false});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(fs::file_size(out()), size);
  EXPECT_EQ(outputs(), std::vector<std::string>{"out.edf"});
}

TEST_F(EdfExport, ChannelsOfOtherDatatypesKeepTheirSlotAndSayTheirType) {
  RawFilePlan s = two_channels();
  // Sites given at position 0 become the channel labels; a site that comes later becomes an
  // annotation, as SuiteTextsBecomeUtf8AnnotationsAndAsciiLabels shows.
  s.control = {{{samples::site_entry(0, 0, "Cz-A1"), samples::site_entry(1, 0, "Fz-A1")}}};
  s.channels[1].datatype = 3;
  ASSERT_TRUE(export_edf(write_raw(s), out()).ok);
  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  ASSERT_EQ(edf.hdr().edfsignals, 2);
  EXPECT_EQ(edf.label(0), "Cz-A1");
  EXPECT_EQ(edf.label(1), "Fz-A1 type 3");
}

TEST_F(EdfExport, ShorterChannelsArePaddedAndTheirEndIsAnnotated) {
  RawFilePlan s = two_channels();
  // 300 samples at 256 Hz end at 300 / 256 = 1.171875 s, inside the second record. The channel is
  // filled up to 512 samples like its neighbour, and the annotation is what tells padding from
  // recorded zeros.
  s.channels[1].blocks = {samples::sample_block(talvo::testing::test_samples(300, 2))};
  ASSERT_TRUE(export_edf(write_raw(s), out()).ok);
  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  EXPECT_EQ(edf.signal(0).smp_in_file, 512);
  EXPECT_EQ(edf.signal(1).smp_in_file, 512);
  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NEAR(notes[0].onset, 300.0 / 256, 1e-4);
  EXPECT_EQ(notes[0].text, "End of data Ch2");
}

TEST_F(EdfExport, MoreAnnotationsThanRecordsAreAllKept) {
  struct Row {
    unsigned notes;
    int annotation_signals;  // 64 a record in the usual layout, then one large signal
  };
  // The recording fills two records, so 100 notes need 100 / 2 = 50 annotation signals and 128
  // need 64, the most the usual layout takes. 150 would need 75, so the export changes to the
  // single large signal.
  for (const Row row : {Row{100, 50}, Row{128, 64}, Row{150, 1}}) {
    SCOPED_TRACE(row.notes);
    RawFilePlan s = two_channels();
    samples::RawControlBlockPlan b;
    for (unsigned i = 0; i < row.notes; ++i) b.entries.push_back(samples::event_entry(18, 3 + i));
    s.control = {b};
    const EdfResult r = export_edf(write_raw(s), out());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.annotations, row.notes);
    EXPECT_THAT(r.warnings, ::testing::IsEmpty());
    EdfReader edf(out());
    ASSERT_TRUE(edf.ok());
    EXPECT_EQ(edf.hdr().annotations_in_file, row.notes);
    // EDFlib leaves annotation signals out of edfsignals, so the layout can't be seen through it.
    // The total is read from the file instead: the last 4 bytes of the 256-byte main header hold
    // the number of signals, here 2 + 50 for the first row.
    EXPECT_EQ(edf.hdr().edfsignals, 2);
    std::ifstream in(out(), std::ios::binary);
    std::string head(256, ' ');
    in.read(head.data(), 256);
    EXPECT_EQ(std::stoi(head.substr(252, 4)), 2 + row.annotation_signals);
  }
}

TEST_F(EdfExport, ControlBytesInTextsDoNotBreakTheAnnotationList) {
  RawFilePlan s = two_channels();
  // Bytes 0x14 and 0x15 are separators inside an EDF+ annotation list, so left in a text they
  // would cut it short; each must become a space. The literals are joined at run time because a
  // hex escape takes all hex digits that follow it, and "\x14b" would be read as one character.
  s.control = {{{samples::event_entry(0, 0, std::string("a\x14") + "b\x15" + "c")}}};
  ASSERT_TRUE(export_edf(write_raw(s), out()).ok);
  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "Set: a b c");
}

// A date before 1985 is clipped in the header and true in the recording
// field; one after 2084 is EDF+'s "yy" in the header and true in Startdate,
// the recording field holding just its four subfields (EDFlib's reader knows
// no "yy": MNE reads that file in the MNE check).
TEST_F(EdfExport, DatesBefore1985AreClippedAndAfter2084Kept) {
  struct Row {
    std::uint32_t datecode;
    const char* header_date;
    const char* recording;  // the recording field
    const char* warning;    // nullptr: none
  };
  // In both rows the datecode counts days with 1 January of year 1 as day 1, so the two dates lie
  // 763150 - 700000 = 63150 days apart.
  const Row rows[] = {
      {700000, "01.01.85", "Startdate X X X device_type_0_ID_0 recorded 15-JUL-1917 RAW 110 CCCCIRI",
       "lies before 1985"},  // 1917-07-15
      {763150, "07.06.yy", "Startdate 07-JUN-2090 X X device_type_0_ID_0_RAW_110_CCCCIRI", nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header_date);
    RawFilePlan s = two_channels();
    s.datecode = row.datecode;
    s.timecode = 45296;  // 12:34:56
    const EdfResult r = export_edf(write_raw(s), out());
    ASSERT_TRUE(r.ok);
    if (row.warning) {
      EXPECT_THAT(r.warnings, ::testing::Contains(HasSubstr(row.warning)));
    } else {
      EXPECT_THAT(r.warnings, ::testing::IsEmpty());
    }
    std::ifstream in(out(), std::ios::binary);
    std::string head(256, ' ');
    in.read(head.data(), 256);
    // Offset 168 holds the start date and the start time, 8 characters each; offset 88 holds the
    // 80-character recording field. Reading the bytes directly lets the same checks serve the "yy"
    // row.
    EXPECT_EQ(head.substr(168, 16), std::string(row.header_date) + "12.34.56");
    EXPECT_EQ(EdfReader::trimmed(head.substr(88, 80).c_str()), row.recording);
    // Index 6 is the first digit of the year, so the "yy" row skips the part that needs EDFlib.
    // Clipping changes the date alone: the time of day must still add up to 45296 seconds.
    if (row.header_date[6] != 'y') {
      EdfReader edf(out());
      ASSERT_TRUE(edf.ok());
      EXPECT_EQ(edf.hdr().startdate_year, 1985);
      EXPECT_EQ(
          edf.hdr().starttime_hour * 3600 + edf.hdr().starttime_minute * 60 + edf.hdr().starttime_second,
          45296);
    }
  }
}

TEST_F(EdfExport, AnOutputThatIsTheRecordingItselfIsRefused) {
  const fs::path raw = write_raw(two_channels());
  const auto before = fs::file_size(raw);
  // A hard link is a different path to the same file, so comparing path texts would not notice it.
  // Its name ends in .raw to keep it out of outputs().
  fs::create_hard_link(raw, drives_.root() / "other name.raw");
  for (const fs::path& target : {raw, drives_.root() / "other name.raw", drives_.root() / "." / "in.raw"}) {
    const EdfResult r = export_edf(raw, target);
    EXPECT_FALSE(r.ok) << target;
    EXPECT_EQ(r.failure, EdfFailure::refused);
    EXPECT_THAT(r.error, HasSubstr("is the recording itself"));
    // Checked after each target, since opening the output for writing would already have emptied
    // the recording.
    EXPECT_EQ(fs::file_size(raw), before);
  }
  EXPECT_THAT(outputs(), ::testing::IsEmpty());
}

TEST_F(EdfExport, SuiteTextsBecomeUtf8AnnotationsAndAsciiLabels) {
  RawFilePlan s = two_channels();
  // The bytes \xe9 and \xe4 are single-byte é and ä. Annotations must carry them as two-byte
  // UTF-8, while a label must be ASCII and so gets a plain e.
  s.control = {
      {{samples::site_entry(0, 0, "O1 \xe9"), samples::site_entry(1, 0, "EDF Annotations"),
        samples::event_entry(0, 0, "Ruhe \xe4 mit Tab\tund Zeile"), samples::site_entry(0, 300, "O2 \xe9"),
        // 39 bytes, then an \xe4 that takes two: longer than the usual
        // layout's 40 bytes, yet whole.
        samples::event_entry(19, 400, std::string(32, 'x') + "\xe4")}}};
  const EdfResult r = export_edf(write_raw(s), out());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(r.warnings, ::testing::Contains(HasSubstr("is the label of the annotation signal")));
  EdfReader edf(out());
  ASSERT_TRUE(edf.ok());
  EXPECT_EQ(edf.label(0), "O1 e");
  // This site text equals the reserved label by which readers recognise annotation signals, so the
  // channel falls back to its number.
  EXPECT_EQ(edf.label(1), "Ch2");
  const auto notes = edf.annotations();
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0].text, "Set: Ruhe \xc3\xa4 mit Tab und Zeile");
  EXPECT_EQ(notes[1].text, "Site Ch1: O2 \xc3\xa9");
  EXPECT_EQ(notes[2].text, "Userm: " + std::string(32, 'x') + "\xc3\xa4");
}

TEST_F(EdfExport, BlockTimeStampsThatJumpAreNamedInAWarning) {
  struct Row {
    const char* what;
    std::vector<std::uint32_t> stamps;  // of the three blocks of 256 samples
    bool warned;
  };
  // Only the evenness of the steps counts, not their unit: 7, 8, 9 is as regular as 1000, 1256,
  // 1512. In the gap row the steps are 256 and then 4744.
  const Row rows[] = {{"all 0", {0, 0, 0}, false},
                      {"clock ticks", {1000, 1256, 1512}, false},
                      {"seconds", {7, 8, 9}, false},
                      {"a gap", {0, 256, 5000}, true},
                      {"backwards", {512, 256, 768}, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawFilePlan s = two_channels();
    s.channels[0].blocks.clear();
    for (int i = 0; i < 3; ++i) {
      auto b = samples::sample_block(talvo::testing::test_samples(256, i));
      b.timestamp = row.stamps[static_cast<std::size_t>(i)];
      s.channels[0].blocks.push_back(b);
    }
    const EdfResult r = export_edf(write_raw(s), out());
    ASSERT_TRUE(r.ok) << r.error;
    // Exactly one warning is expected even for stamps that go backwards and then far forwards.
    EXPECT_EQ(
        std::count_if(r.warnings.begin(), r.warnings.end(),
                      [](const std::string& w) { return w.find("time stamps jump") != std::string::npos; }),
        row.warned ? 1 : 0);
  }
}

// Two channels at 256 and 128 Hz, the same blocks in each (`quarters` of a
// second, stamped in clock ticks); only the first channel stamped when
// `both` is false.
struct StampedBlock {
  unsigned quarters;
  std::uint32_t stamp;
};
// Builds the same time line for both channels. Four quarters are 4 * 64 = 256 samples in the first
// channel and 128 in the second, yet both blocks carry the same stamp, because stamps count clock
// ticks and not samples.
RawFilePlan stamped(const std::vector<StampedBlock>& blocks, bool both = true) {
  RawFilePlan s;
  s.version = 110;
  s.interleave = true;
  s.channels.resize(2);
  for (std::size_t k = 0; k < 2; ++k) {
    auto& c = s.channels[k];
    c.subset = static_cast<std::uint8_t>(k + 1);
    c.scalefactor = 0.5;
    unsigned done = 0;
    for (const auto& b : blocks) {
      const std::size_t n = b.quarters * 64 / c.subset;
      // Generates the series up to the end of this block and stores its last n values, so that
      // consecutive blocks continue one signal. A block that was lost, repeated or swapped would
      // then show in the comparison.
      auto v = talvo::testing::test_samples(done + n, static_cast<int>(k));
      auto block = samples::sample_block(std::span(v).subspan(done, n));
      block.timestamp = k == 0 || both ? b.stamp : 0;
      c.blocks.push_back(block);
      done += static_cast<unsigned>(n);
    }
  }
  return s;
}

// Gaps of a record or more start a run of records at their time (EDF+D); a
// shorter gap and a jump that cannot be placed join the samples (EDF+C).
// Either way an annotation marks the place; the samples are all there, the
// record before a gap filled up with zeros.
TEST_F(EdfExport, TimeStampGapsArePlacedByRecordTimesOrMarked) {
  // The times are the start of each record in seconds. The number of notes is also the number of
  // warnings expected, since each jump is both marked and reported.
  struct Row {
    const char* what;
    std::vector<StampedBlock> blocks;
    bool both;
    const char* kind;
    std::vector<double> times;
    std::vector<std::pair<double, std::string>> notes;
    std::vector<std::pair<std::size_t, std::size_t>> zeros;  // the first channel's: where, how many
  };
  // In the row with 2.25 s, three blocks of 128 samples end at tick 384, or 1.5 s, and the next
  // stamp is 960, or 3.75 s. The gap is 576 / 256 = 2.25 s, and the open record needs 128 zeros
  // from sample 384 on. In the row with the shorter gap, 640 - 512 = 128 ticks make 0.5 s, less
  // than a record, so the samples are joined.
  const Row rows[] = {
      {"continuous", {{4, 0}, {4, 256}, {4, 512}}, true, "EDF+C", {0, 1, 2}, {}, {}},
      {"a gap of 5 s after a whole record",
       {{4, 0}, {4, 256}, {4, 1792}},
       true,
       "EDF+D",
       {0, 1, 7},
       {{2, "Gap: 5 s"}},
       {}},
      {"a gap of 2.25 s in a record",
       {{2, 0}, {2, 128}, {2, 256}, {4, 960}},
       true,
       "EDF+D",
       {0, 1, 3.75},
       {{1.5, "Gap: 2.25 s"}},
       {{384, 128}}},
      {"two gaps of a record",
       {{4, 0}, {4, 256}, {4, 768}, {4, 1280}},
       true,
       "EDF+D",
       {0, 1, 3, 5},
       {{2, "Gap: 1 s"}, {4, "Gap: 1 s"}},
       {}},
      {"a gap shorter than a record",
       {{4, 0}, {4, 256}, {4, 640}},
       true,
       "EDF+C",
       {0, 1, 2},
       {{2, "Gap: 0.5 s, samples joined"}},
       {}},
      {"stamps that go back",
       {{4, 0}, {4, 256}, {4, 100}},
       true,
       "EDF+C",
       {0, 1, 2},
       {{2, "Time stamps jump, samples joined"}},
       {}},
      {"one channel jumps",
       {{4, 0}, {4, 256}, {4, 1792}},
       false,
       "EDF+C",
       {0, 1, 2},
       {{2, "Time stamps jump, samples joined"}},
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const RawFilePlan s = stamped(row.blocks, row.both);
    const EdfResult r = export_edf(write_raw(s), out());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(
        std::count_if(r.warnings.begin(), r.warnings.end(),
                      [](const std::string& w) { return w.find("time stamps jump") != std::string::npos; }),
        static_cast<std::ptrdiff_t>(row.notes.size()));
    const auto edf = talvo::testing::read_edf_records(out());
    ASSERT_TRUE(edf.ok);
    EXPECT_EQ(edf.kind, row.kind);
    // Comparing doubles for equality works here because the times and onsets in the table are
    // multiples of a quarter second, which binary fractions hold exactly.
    EXPECT_EQ(edf.times, row.times);
    EXPECT_EQ(edf.annotations, row.notes);
    // The samples as stored, zeros where a run's last record is filled up.
    for (std::size_t k = 0; k < 2; ++k) {
      std::vector<std::int16_t> want;
      // Joins the payload bytes, low byte first, into 16-bit samples; the cast restores the sign.
      for (const auto& b : s.channels[k].blocks)
        for (std::size_t i = 0; i + 1 < b.payload.size(); i += 2)
          want.push_back(static_cast<std::int16_t>(b.payload[i] | b.payload[i + 1] << 8));
      // The table counts in samples of the first channel. The shift by k halves both numbers for
      // the second, so 128 zeros at 384 become 64 zeros at 192.
      for (auto [at, n] : row.zeros)
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(at >> k), n >> k, 0);
      want.resize(edf.signal[k].size(), 0);
      EXPECT_EQ(edf.signal[k], want) << k;
    }
    // EDFlib's reader reads the EDF+C files and knows the others as EDF+D
    // (which it does not read) once their header has passed its checks.
    edf_hdr_struct hdr{};
    // For a discontinuous file the call fails and leaves its reason in hdr.filetype, which is how
    // the EDF+D rows are recognised.
    const int opened = edfopen_file_readonly(out().string().c_str(), &hdr, EDFLIB_READ_ALL_ANNOTATIONS);
    if (std::string(row.kind) == "EDF+C") {
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(hdr.filetype, EDFLIB_FILETYPE_EDFPLUS);
      EXPECT_EQ(hdr.annotations_in_file, static_cast<long long>(row.notes.size()));
      edfclose_file(hdr.handle);
    } else {
      EXPECT_EQ(opened, -1);
      EXPECT_EQ(hdr.filetype, EDFLIB_FILE_IS_DISCONTINUOUS);
      // The EXPECT above does not end the test, so a file that opens against expectation still has
      // to be closed before the next row writes to the same path.
      if (opened == 0) edfclose_file(hdr.handle);
    }
  }
}

// A recording whose stamps keep pace with its samples is written as one
// whose stamps are all 0: the same bytes.
TEST_F(EdfExport, StampsInStepGiveTheBytesOfUnstampedBlocks) {
  const auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  // The steps are 263 - 7 = 256 and 519 - 263 = 256, one tick for each tick of data. The first
  // stamp is not 0, so an offset at the start must not count as a gap either.
  ASSERT_TRUE(export_edf(write_raw(stamped({{4, 7}, {4, 263}, {2, 519}})), out("stamped.edf")).ok);
  ASSERT_TRUE(export_edf(write_raw(stamped({{4, 0}, {4, 0}, {2, 0}})), out("plain.edf")).ok);
  EXPECT_EQ(bytes(out("stamped.edf")), bytes(out("plain.edf")));
}

// The stamps' pace is set by a channel's first two blocks, in whatever unit
// they count; a jump measures its gap in clock ticks by that pace.
TEST_F(EdfExport, StampJumpsMeasureGapsByThePaceOfTheFirstBlocks) {
  // Looks at the jumps read_raw_session() finds, before any EDF is written. An empty gap means
  // that the stamps jump by an amount that cannot be turned into time.
  struct Row {
    const char* what;
    std::uint8_t subset;
    std::size_t samples;  // a block
    std::vector<std::uint32_t> stamps;
    std::vector<std::tuple<std::size_t, std::size_t, std::optional<std::int64_t>>>
        jumps;  // block, sample, gap
  };
  // With stamps 5, 6, 9 the pace is 1 for a block of 256 ticks; the last step is 3, so 2 blocks or
  // 512 ticks are missing. With 0, 1000, 3500 the pace is 1000 for 256 ticks, and the surplus of
  // 1500 gives 384. Two equal stamps at the start give no pace, and a step shorter than the
  // block's own samples gives no gap.
  const Row rows[] = {
      {"seconds in step", 1, 256, {4, 5, 6}, {}},
      {"block numbers, 2 left out", 1, 256, {5, 6, 9}, {{2, 512, 512}}},
      {"ticks of a half-rate channel", 2, 128, {0, 256, 1000}, {{2, 256, 488}}},
      {"milliseconds at 256 Hz", 1, 256, {0, 1000, 3500}, {{2, 512, 384}}},
      {"a pace not known", 1, 256, {7, 7, 9}, {{2, 512, std::nullopt}}},
      {"back", 1, 256, {0, 256, 100}, {{2, 512, std::nullopt}}},
      {"less than the samples", 1, 256, {0, 256, 300}, {{2, 512, std::nullopt}}},
      {"a gap, then in step again", 1, 256, {0, 256, 768, 1024}, {{2, 512, 256}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawFilePlan s;
    s.channels.resize(1);
    s.channels[0].subset = row.subset;
    s.channels[0].scalefactor = 0.5;
    for (std::size_t b = 0; b < row.stamps.size(); ++b) {
      s.channels[0].blocks.push_back(samples::sample_block(talvo::testing::test_samples(row.samples, 3)));
      s.channels[0].blocks.back().timestamp = row.stamps[b];
    }
    const auto read = read_raw_session(write_raw(s));
    ASSERT_TRUE(read.session) << read.error;
    const auto& jumps = read.session->channels.at(0).jumps;
    ASSERT_EQ(jumps.size(), row.jumps.size());
    for (std::size_t k = 0; k < jumps.size(); ++k) {
      EXPECT_EQ(jumps[k].block, std::get<0>(row.jumps[k]));
      EXPECT_EQ(jumps[k].sample, std::get<1>(row.jumps[k]));
      EXPECT_EQ(jumps[k].gap, std::get<2>(row.jumps[k]));
      // The jump also keeps the stamp of the block it leads to.
      EXPECT_EQ(jumps[k].to, row.stamps[jumps[k].block]);
    }
  }
}

// Fourteen gaps: each placed and marked, ten of them named in warnings and
// one more warning that counts the rest. Stamps that jump at more than a
// thousand places carry no time: one warning, the samples as stored.
TEST_F(EdfExport, ManyJumpsAreAllMarkedAndTooManyIgnored) {
  // Sixteen blocks of a second: the first two set the pace, then each stamp
  // leaves a second out.
  std::vector<StampedBlock> blocks{{4, 0}, {4, 256}};
  // Block 2 is stamped 768 where 512 would be in step, and block 15 is stamped 256 + 512 * 14 =
  // 7424, which is 29 s. Blocks 2 to 15 make the fourteen gaps.
  for (std::uint32_t b = 2; b < 16; ++b) blocks.push_back({4, 256 + 512 * (b - 1)});
  EdfResult r = export_edf(write_raw(stamped(blocks)), out());
  ASSERT_TRUE(r.ok) << r.error;
  auto edf = talvo::testing::read_edf_records(out());
  EXPECT_EQ(edf.kind, "EDF+D");
  ASSERT_EQ(edf.times.size(), 16u);
  EXPECT_EQ(edf.times[15], 29);
  EXPECT_EQ(edf.annotations.size(), 14u);
  EXPECT_EQ(
      std::count_if(r.warnings.begin(), r.warnings.end(),
                    [](const std::string& w) { return w.find("time stamps jump at") != std::string::npos; }),
      10);
  EXPECT_THAT(r.warnings, ::testing::Contains("and 4 more time stamp jumps, each marked by an annotation"));

  RawFilePlan s;
  s.channels.resize(1);
  s.channels[0].scalefactor = 0.5;
  // The first step is 1 and the later ones are 3, so each block from the third on is a jump. That
  // gives kMostJumps + 1 of them, just past the limit.
  for (std::uint32_t b = 0; b < SessionChannel::kMostJumps + 3; ++b) {
    s.channels[0].blocks.push_back(samples::sample_block({1, 2}));
    s.channels[0].blocks.back().timestamp = b == 0 ? 0 : 3 * b - 2;
  }
  r = export_edf(write_raw(s), out());
  ASSERT_TRUE(r.ok) << r.error;
  edf = talvo::testing::read_edf_records(out());
  EXPECT_EQ(edf.kind, "EDF+C");
  // The one annotation marks where the samples stop inside the last record; it has nothing to do
  // with the stamps.
  ASSERT_EQ(edf.annotations.size(), 1u);  // no jump marked
  EXPECT_EQ(edf.annotations[0].second, "End of data");
  EXPECT_THAT(r.warnings,
              ::testing::ElementsAre(HasSubstr("Ch1: its data blocks' time stamps jump at more than 1000 "
                                               "places: they are not taken as times")));
}

}  // namespace
}  // namespace talvo::analysis
