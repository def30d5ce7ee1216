// What a build without EDFlib does (the Windows build when EDFlib's source
// could not be had): every EDF+ export fails as "not part of this build" and
// writes nothing; converting a folder still writes the SUM tables and says so
// for each RAW file without counting it as a fault of the file. Linked with
// the analysis library built without its EDF+ writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/convert_tree.h"
#include "analysis/edf_export.h"
#include "core/progress.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"
#include "support/temp_drives.h"

namespace talvo::analysis {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

void write_raw(const fs::path& at) {
  samples::RawSpec raw;
  raw.channels.resize(2);
  for (auto& c : raw.channels) c.blocks = {samples::sample_block({1, 2, 3, 4})};
  ASSERT_TRUE(samples::build_raw(raw).write(at));
}

TEST(EdfNotBuilt, ExportFailsAsNotBuiltAndWritesNothing) {
  testing::TempDrives drives;
  const fs::path dir = drives.drive('c');
  write_raw(dir / "a.raw");
  EXPECT_FALSE(edf_export_built());
  // A readable recording, one that is missing: the same answer.
  for (const char* name : {"a.raw", "missing.raw"}) {
    const EdfResult r = export_edf(dir / name, dir / "a.edf");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.failure, EdfFailure::not_built) << name;
    EXPECT_EQ(r.error, "EDF+ export is not part of this build") << name;
  }
  EXPECT_THAT(session_files(dir), ElementsAre(dir / "a.raw"));
}

TEST(EdfNotBuilt, ConvertWritesTheTablesAndNamesEachRawFile) {
  testing::TempDrives drives;
  const fs::path dir = drives.drive('c');
  write_raw(dir / "S1" / "a.raw");
  write_raw(dir / "S1" / "b.RAW");
  samples::SumBuilder sum;
  sum.data(0, 5);
  ASSERT_TRUE(sum.write(dir / "S1" / "a.sum"));

  NoProgress progress;
  const ConvertReport r = convert_tree(dir, progress);
  EXPECT_EQ(r.edf, 0u);
  EXPECT_EQ(r.tables, 1u);
  EXPECT_TRUE(r.problems.empty());
  const std::string slash(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_THAT(r.warnings,
              ElementsAre("S1" + slash + "a.raw: no EDF file: EDF+ export is not part of this build",
                          "S1" + slash + "b.RAW: no EDF file: EDF+ export is not part of this build"));
  for (const char* name : {"a_series.tsv", "a_events.tsv", "a.json"})
    EXPECT_TRUE(fs::exists(dir / "S1" / name)) << name;
  EXPECT_FALSE(fs::exists(dir / "S1" / "a.edf"));
  EXPECT_FALSE(fs::exists(dir / "S1" / "b.edf"));
}

}  // namespace
}  // namespace talvo::analysis
