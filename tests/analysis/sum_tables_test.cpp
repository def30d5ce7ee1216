#include "analysis/sum_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/host_names.h"
#include "samples/sum_builder.h"
#include "support/temp_drives.h"

namespace talvo::analysis {
namespace {

using namespace talvo::samples;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Ten seconds of a version 118 session of 5 streams with a setting of every
// kind, a mark and a period; Latin-1 and a tab in its texts.
SumBuilder session() {
  SumBuilder b;
  b.data(0, 10).data(0, 10, 3).data(2, 5, 2).thresh(0, {1234, 500, 0, 0, 0});
  b.block(4, 0, freq_payload({{4000, 7000}, {12000, 15000}, {0, 0}, {0, 0}, {0, 0}}));
  b.block(6, 0, site_payload("Mode", {{0, "C3-A1"}, {0, "C\xe9-A2"}}));
  b.block(9, 5, mark_payload(9, "eyes\tshut"));
  b.period(0, 5, 1, {"C3-A1", "C4"});
  return b;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

class SumTables : public ::testing::Test {
 protected:
  fs::path write_sum(const SumBuilder& b, const std::string& name = "S1.SUM") {
    const fs::path p = drives_.root() / name;
    EXPECT_TRUE(b.write(p));
    return p;
  }
  fs::path outdir() const { return drives_.root() / "tables"; }
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    if (fs::exists(outdir()))
      for (const auto& e : fs::directory_iterator(outdir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  talvo::testing::TempDrives drives_;
};

TEST_F(SumTables, SeriesOneRowPerSecondAColumnPerStreamOfEachSeries) {
  const TablesResult r = export_tables(write_sum(session()), outdir());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(outputs(), (std::vector<std::string>{"S1.json", "S1_events.tsv", "S1_series.tsv"}));
  const auto rows = lines(read_file(outdir() / "S1_series.tsv"));
  ASSERT_EQ(rows.size(), 11u);
  EXPECT_EQ(rows[0],
            "second [s]\tDATA 1 C\tDATA 2 C\tDATA 3 I\tDATA 4 R\tDATA 5 I\t"
            "PERCENT 1\tPERCENT 2\tPERCENT 3\tPERCENT 4\tPERCENT 5\tPERCENT total\t"
            "AVERAGE 1 C\tAVERAGE 2 C\tAVERAGE 3 I\tAVERAGE 4 R\tAVERAGE 5 I");
  // The average series begins at second 2: its cells before are empty.
  EXPECT_EQ(rows[1], "0\t0\t1\t2\t3\t4\t0\t1\t2\t3\t4\t5\t\t\t\t\t");
  EXPECT_EQ(rows[3], "2\t14\t15\t16\t17\t18\t14\t15\t16\t17\t18\t19\t0\t1\t2\t3\t4");
  EXPECT_EQ(rows[10], "9\t63\t64\t65\t66\t67\t63\t64\t65\t66\t67\t68\t\t\t\t\t");
}

TEST_F(SumTables, EventsAndPeriodsOneRowPerValueWithUnits) {
  const TablesResult r = export_tables(write_sum(session()), outdir());
  ASSERT_TRUE(r.ok) << r.error;
  const auto rows = lines(read_file(outdir() / "S1_events.tsv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "second [s]\trecord\tperiod\tstream\tfield\tvalue\tunit");
  EXPECT_THAT(rows, ::testing::IsSupersetOf({
                        "0\tTHRESH\t\t1\tthreshold\t12.34\t",
                        "0\tFREQ\t\t2\tband high\t15\tHz",
                        "0\tSITE\t\t\tsite\tC\xc3\xa9-A2\t",
                        "0\tMODE\t\t\tfeedback mode\tMode\t",
                        "5\tMARK\t\t\tmark\teyes shut\t",
                        "0\tBEGIN\t1\t\tbegin\t\t",
                        "4\tEND\t1\t\toverall reward\t70\t%",
                        "0\tPERIOD\t1\t\tlength\t5\ts",
                        "0\tPERIOD\t1\t1\tamplitude\t10\t",
                        "0\tPERIOD\t1\t2\tband\t   4- 7\tHz",
                        "0\tPERIOD\t1\t\tsite\tC4\t",
                    }));
  for (const auto& row : rows) EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 6) << row;
}

TEST_F(SumTables, SidecarHoldsTheFactsAndNeverTheClientsName) {
  const TablesResult r = export_tables(write_sum(session()), outdir());
  ASSERT_TRUE(r.ok) << r.error;
  const auto j = nlohmann::json::parse(read_file(outdir() / "S1.json"));
  EXPECT_EQ(j["version"], 118);
  EXPECT_EQ(j["recorded"], "2005-03-14T10:23:00");
  EXPECT_EQ(j["length_seconds"], 10);
  EXPECT_EQ(j["client_code"], "JD01");
  EXPECT_EQ(j["streams"]["count"], 5);
  EXPECT_EQ(j["streams"]["format"], "CCIRI");
  EXPECT_EQ(j["thresholds"][0]["values"][0], 12.34);
  EXPECT_EQ(j["series"]["AVERAGE"]["first_second"], 2);
  EXPECT_EQ(j["tables"]["series"], "S1_series.tsv");
  for (const auto& name : outputs())
    EXPECT_THAT(read_file(outdir() / name), ::testing::Not(HasSubstr("Jane")));
}

TEST_F(SumTables, ARefusedFileLeavesNoTables) {
  struct Row {
    const char* what;
    platform::Bytes bytes;
    TablesFailure failure;
  };
  SumBuilder two_seconds;
  two_seconds.data(0, 2);
  const Row rows[] = {
      {"short header", platform::Bytes(100, 'x'), TablesFailure::refused},
      {"two seconds", two_seconds.bytes(), TablesFailure::refused},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path p = drives_.root() / "bad.SUM";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(row.bytes.data()),
               static_cast<std::streamsize>(row.bytes.size()));
    const TablesResult r = export_tables(p, outdir());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_THAT(outputs(), ::testing::IsEmpty());
  }
  EXPECT_EQ(export_tables(drives_.root() / "none.SUM", outdir()).failure, TablesFailure::cannot_open);
}

TEST_F(SumTables, WithoutReplaceExistingTablesStay) {
  const fs::path p = write_sum(session());
  ASSERT_TRUE(export_tables(p, outdir()).ok);
  std::ofstream(outdir() / "S1_events.tsv") << "mine";
  const TablesResult r = export_tables(p, outdir(), TablesOptions{.replace = false});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_file(outdir() / "S1_events.tsv"), "mine");
  EXPECT_EQ(outputs().size(), 3u);
}

TEST_F(SumTables, AnOutputThatIsTheSumFileItselfIsRefused) {
  const fs::path p = write_sum(session(), "S1.json");
  const std::string before = read_file(p);
  const TablesResult r = export_tables(p, drives_.root());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, TablesFailure::refused);
  EXPECT_EQ(read_file(p), before);
  EXPECT_FALSE(fs::exists(drives_.root() / "S1_series.tsv"));
}

TEST_F(SumTables, AllThreeTablesArePlacedOrNone) {
  const fs::path p = write_sum(session());
  ASSERT_TRUE(export_tables(p, outdir()).ok);
  std::ofstream(outdir() / "S1_series.tsv") << "old series";
  std::ofstream(outdir() / "S1.json") << "old sidecar";
  // The events table cannot be replaced: a folder of that name.
  fs::remove(outdir() / "S1_events.tsv");
  fs::create_directories(outdir() / "S1_events.tsv" / "held");
  const TablesResult r = export_tables(p, outdir());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_file(outdir() / "S1_series.tsv"), "old series");
  EXPECT_EQ(read_file(outdir() / "S1.json"), "old sidecar");
  EXPECT_EQ(outputs(), (std::vector<std::string>{"S1.json", "S1_events.tsv", "S1_series.tsv"}));
}

TEST_F(SumTables, TextsWithQuotesAndUtf8NamesReadBackAsWritten) {
  SumBuilder b = session();
  b.block(9, 6, mark_payload(14, "\"quoted\" start"));
  const fs::path p = write_sum(b, "M\xc3\xbcller.SUM");  // a name made on Linux: UTF-8 already
  const TablesResult r = export_tables(p, outdir());
  ASSERT_TRUE(r.ok) << r.error;
  // The tables are named by the UTF-8 text of the name, on every host.
  const auto named = [](std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); };
  EXPECT_THAT(read_file(outdir() / named("M\xc3\xbcller_events.tsv")),
              HasSubstr("\t\"\"\"quoted\"\" start\"\t"));
  const auto j = nlohmann::json::parse(read_file(outdir() / named("M\xc3\xbcller.json")));
  EXPECT_EQ(j["source"], "M\xc3\xbcller.SUM");
  EXPECT_EQ(j["tables"]["events"], "M\xc3\xbcller_events.tsv");
}

TEST_F(SumTables, SeriesRowsStandAtTheBlocksOwnSeconds) {
  struct Row {
    const char* what;
    std::uint16_t second_block;  // its stamp; both blocks hold 10 records
    std::size_t rows;
    std::vector<std::string> expected;  // some of the rows
  };
  const Row rows[] = {
      // Seconds 10 to 19 were never recorded: empty, not copies of second 9.
      {"a gap", 20, 30, {"9\t63\t64\t65\t66\t67", "10\t\t\t\t\t", "19\t\t\t\t\t", "20\t0\t1\t2\t3\t4"}},
      // A block stamped 5 holds seconds 5 to 14, not 10 to 19; where it
      // overlaps the first block its records stand in rows of their own
      // (block 2), and the first block's records stay.
      {"an overlap",
       5,
       25,
       {"second [s]\tblock\tDATA 1 C\tDATA 2 C\tDATA 3 I\tDATA 4 R\tDATA 5 I", "4\t1\t28\t29\t30\t31\t32",
        "5\t1\t35\t36\t37\t38\t39", "5\t2\t0\t1\t2\t3\t4", "14\t1\t\t\t\t\t", "14\t2\t63\t64\t65\t66\t67"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SumBuilder b;
    b.data(0, 10).data(row.second_block, 10);
    ASSERT_TRUE(export_tables(write_sum(b), outdir()).ok);
    const auto table = lines(read_file(outdir() / "S1_series.tsv"));
    EXPECT_EQ(table.size(), row.rows + 1);
    EXPECT_THAT(table, ::testing::IsSupersetOf(row.expected));
  }
}

// The sample files' pattern: 120 records stamped at second 1, then 120 more
// at second 3. Every record is in the table, the sidecar says what the table
// holds, and the overlap is named in a warning; a gap leaves empty rows and
// counts no seconds.
TEST_F(SumTables, OverlappingBlocksKeepEveryRecordAndTheSidecarSaysSo) {
  struct Row {
    const char* what;
    std::uint16_t second_block;  // the second block's stamp
    std::size_t rows;            // of the series table
    std::size_t seconds;         // covered by records
    std::vector<int> blocks;     // the block column's number of each block
    std::size_t warnings;
  };
  const Row rows[] = {{"overlap", 3, 242, 122, {1, 2}, 1}, {"gap", 181, 300, 240, {1, 1}, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SumBuilder b;
    b.data(1, 120).data(row.second_block, 120);
    const TablesResult r = export_tables(write_sum(b), outdir());
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.warnings.size(), row.warnings);
    if (row.warnings) {
      EXPECT_THAT(r.warnings[0], HasSubstr("overlaps seconds 3 to 120"));
    }
    const auto table = lines(read_file(outdir() / "S1_series.tsv"));
    ASSERT_EQ(table.size(), row.rows + 1);
    std::size_t with_values = 0;
    for (std::size_t i = 1; i < table.size(); ++i) with_values += !table[i].ends_with("\t");
    EXPECT_EQ(with_values, 240u);
    const auto j = nlohmann::json::parse(read_file(outdir() / "S1.json"));
    EXPECT_EQ(j["length_seconds"], row.seconds);
    EXPECT_EQ(j["series_rows"], row.rows);
    EXPECT_EQ(j["block_column"], row.blocks[1] == 2);
    const auto& data = j["series"]["DATA"];
    EXPECT_EQ(data["seconds"], row.seconds);
    EXPECT_EQ(data["records"], 240);
    ASSERT_EQ(data["blocks"].size(), 2u);
    EXPECT_EQ(data["blocks"][1]["first_second"], row.second_block);
    EXPECT_EQ(data["blocks"][1]["records"], 120);
    EXPECT_EQ(data["blocks"][1]["block"], row.blocks[1]);
    if (row.blocks[1] == 2) {
      EXPECT_EQ(data["blocks"][1]["overlaps_seconds"], nlohmann::json({3, 120}));
    }
  }
}

// The embedded control records stand in the events table, one row for each
// of their code, value and text, and the sidecar counts them.
TEST_F(SumTables, MiscRecordsAreTabledAndCounted) {
  SumBuilder b = session();
  b.block(265, 7, misc_payload(14, 3, 70000, std::string("note\x01\0", 6)));
  const TablesResult r = export_tables(write_sum(b), outdir());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_THAT(lines(read_file(outdir() / "S1_events.tsv")),
              ::testing::IsSupersetOf(
                  {"7\tMISC\t\t\tcode\t3\t", "7\tMISC\t\t\tvalue\t70000\t", "7\tMISC\t\t\ttext\tnote \t"}));
  EXPECT_EQ(nlohmann::json::parse(read_file(outdir() / "S1.json"))["misc_records"], 1);
}

// No control character reaches a cell (a line reader would split the row at
// a vertical tab, a form feed, a file separator or U+0085); a text a
// spreadsheet would evaluate is quoted with a ' before it; header cells stay
// plain, a double quote among them too.
TEST_F(SumTables, CellsHoldNoControlCharactersAndNoFormulas) {
  SumHeaderPlan h;
  h.fmtstring = "C\"IRI";
  SumBuilder b(h);
  b.data(0, 10);
  const std::pair<const char*, const char*> marks[] = {{"a\vb\fc\x1c"
                                                        "d\x85"
                                                        "e",
                                                        "a b c d e"},
                                                       {"=1+2", "\"'=1+2\""},
                                                       {"+x", "\"'+x\""},
                                                       {"-y", "\"'-y\""},
                                                       {"@z", "\"'@z\""},
                                                       {"x=1", "x=1"}};
  std::uint16_t second = 1;
  for (const auto& [mark, _] : marks) b.block(9, second++, mark_payload(16, mark));
  const TablesResult r = export_tables(write_sum(b), outdir());
  ASSERT_TRUE(r.ok) << r.error;
  const std::string events = read_file(outdir() / "S1_events.tsv");
  for (const char* bad : {"\v", "\f", "\x1c", "\xc2\x85", "\r"})
    EXPECT_EQ(events.find(bad), std::string::npos);
  std::vector<std::string> cells;
  for (const auto& l : lines(events))
    if (l.find("\tmark\t") != std::string::npos)
      cells.push_back(l.substr(l.find("\tmark\t") + 6, l.rfind('\t') - l.find("\tmark\t") - 6));
  std::vector<std::string> expected;
  for (const auto& [_, cell] : marks) expected.push_back(cell);
  EXPECT_EQ(cells, expected);
  EXPECT_THAT(lines(read_file(outdir() / "S1_series.tsv"))[0], HasSubstr("\tDATA 2 \"\tDATA 3 I"));
  EXPECT_THAT(read_file(outdir() / "S1.json"), HasSubstr("\"formula_cells\""));
}

// A SUM file's name in Latin-1 bytes: the tables are named on disk as the
// sidecar names them (one conversion to UTF-8 for both).
TEST_F(SumTables, TheSidecarNamesTheTablesAsTheyAreOnDisk) {
  const fs::path latin1 = drives_.root() / platform::path_from_bytes("caf\xe9.SUM");
  ASSERT_TRUE(session().write(latin1));
  const TablesResult r = export_tables(latin1, outdir());
  ASSERT_TRUE(r.ok) << r.error;
  const auto j = nlohmann::json::parse(read_file(outdir() / fs::path(u8"caf\u00e9.json")));
  for (const char* table : {"series", "events"}) {
    const std::string name = j["tables"][table];
    EXPECT_TRUE(fs::exists(outdir() / fs::path(std::u8string(name.begin(), name.end())))) << name;
  }
  EXPECT_EQ(j["tables"]["series"], "caf\xc3\xa9_series.tsv");
}

TEST_F(SumTables, ASeriesTablePastTheBoundIsRefused) {
  // A few kilobytes: 255 peripheral values a second and blocks at seconds 0
  // and 65,535 would ask for 16.8 million cells.
  SumHeaderPlan h;
  h.number_periph = 255;
  SumBuilder b(h);
  b.data(0, 3).data(0, 1, 10).data(65535, 1, 10);
  const TablesResult r = export_tables(write_sum(b), outdir());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.failure, TablesFailure::refused);
  EXPECT_THAT(r.error, HasSubstr("more than 16777216 cells"));
  EXPECT_THAT(outputs(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace talvo::analysis
