#include "analysis/sum_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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
  EXPECT_THAT(read_file(outdir() / "M\xc3\xbcller_events.tsv"), HasSubstr("\t\"\"\"quoted\"\" start\"\t"));
  const auto j = nlohmann::json::parse(read_file(outdir() / "M\xc3\xbcller.json"));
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
      // A block stamped 5 holds seconds 5 to 14, not 10 to 19.
      {"an overlap", 5, 15, {"4\t28\t29\t30\t31\t32", "5\t0\t1\t2\t3\t4", "14\t63\t64\t65\t66\t67"}},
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
