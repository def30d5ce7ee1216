/*
 * Runs the talvo-sum program on small files made with SumBuilder and checks its exit status and
 * standard output. One test pins the text of a plain dump, the other walks a table of command
 * lines through the dump and the date, rewrite and tables subcommands. Each test writes its input
 * to the temporary c drive first, then hands the program that file's host path. Output is matched
 * by substring, so text around the expected part may change freely.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/library.h"
#include "platform/work_names.h"
#include "samples/sum_builder.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

namespace {

using talvo::samples::SumBuilder;
using ::testing::HasSubstr;

// talvo-sum beside this test program ("talvo-sum.exe" on Windows); its
// standard error is kept apart.
const talvo::testing::SuiteProgram talvo_sum("talvo-sum", talvo::testing::ErrorOutput::apart);

// GoogleTest builds a new fixture for each test, so no file written by one test is there for the
// next.
class TalvoSum : public ::testing::Test {
 protected:
  talvo::testing::TempDrives drives;
  std::string path(const char* name) { return (drives.drive('c') / name).string(); }
};

TEST_F(TalvoSum, DumpsPeriodsAndEvents) {
  SumBuilder b;
  // The period's last second is inclusive: start 0 and length 60 print as 0 to 59. Times print as
  // minutes and seconds, so 125 becomes 2:05. The single block at 130 gives two rows, SITE and
  // MODE, which is why the dump lists five events.
  b.data(0, 200)
      .period(0, 60, 1, {"Cz"})
      .thresh(125, {1, 2, 3, 4, 5})
      .block(6, 130, talvo::samples::site_payload("Reward", {{0, "Cz"}, {0, "Fz"}}));
  b.write(path("s.sum"));
  const talvo::testing::CommandResult r = talvo_sum.run(path("s.sum"));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("version  118\n"));
  // One string across all the lines also pins their order and that nothing is printed between
  // them.
  EXPECT_THAT(r.out, HasSubstr("*******************\nperiods [1] seconds 200\n1 0 59 60 1 [Cz]\n"
                               "  (1) 0:00 ===>   0 PERIOD  BEGIN\n"
                               "  (2) 0:59 ===>  59 PERIOD  END\n"
                               "  (3) 2:05 ===> 125 THRESH  THRESH \n"
                               "  (4) 2:10 ===> 130 SITE    SITE   \n    [Cz, Fz]\n"
                               "  (5) 2:10 ===> 130 MODE    MODE   \n"
                               "1 0 0 0\n"));
}

// The same bad input ends differently by command: a file without data gives 2 when dumped but 65
// from tables, and a missing one gives 2 or 66. With date, a missing second file still leaves the
// first file's line on standard output.
TEST_F(TalvoSum, ExitStatuses) {
  SumBuilder().thresh(0, {1, 2, 3, 4, 5}).write(path("nodata.sum"));
  SumBuilder().data(0, 58).write(path("ok.sum"));
  struct Case {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {path("nodata.sum"), 2, "data length = 0\n"},
      {path("missing.sum"), 2, "*****unable to open " + path("missing.sum") + "\n"},
      {path(""), 2, "*****unable to open " + path("") + "\n"},  // a folder
      {"", 2, "You must give me a file to dump\n*****unable to open c:\\Talvo\\Samples\\sample.sum\n"},
      {"--bogus", 64, ""},
      {"date", 64, ""},
      {path("ok.sum") + " " + path("nodata.sum"), 64, ""},
      {"rewrite " + path("ok.sum") + " X", 64, ""},
      {"date " + path("ok.sum"), 0, path("ok.sum") + ": 2005-03-14 10:23 { 1:00}\n"},
      {"date " + path("ok.sum") + " " + path("missing.sum"), 66,
       path("ok.sum") + ": 2005-03-14 10:23 { 1:00}\n"},
      {"rewrite " + path("ok.sum") + " NEW \"New Name\" AT", 0, "writeheader 0\n"},
      {"rewrite " + path("missing.sum") + " NEW Name AT", 66, "writeheader 1\n"},
      {"--help", 0, "Usage: talvo-sum"},
      {"date --help", 0, "Usage: talvo-sum date"},
      {"rewrite --help", 0, "Usage: talvo-sum rewrite"},
      {"tables --help", 0, "Usage: talvo-sum tables"},
      {"tables " + path("ok.sum") + " " + path("t"), 0,
       (drives.drive('c') / "t" / "ok_series.tsv").string() + "\n"},
      {"tables " + path("nodata.sum") + " " + path("t2"), 65, ""},
      {"tables " + path("missing.sum") + " " + path("t2"), 66, ""},
  };
  // The rows share ok.sum and run in order, so those after the rewrite row see the rewritten file.
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
  for (const auto& c : cases) {
    const talvo::testing::CommandResult r = talvo_sum.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args;
  }
  // The rewrite row checks only a status and a message; dumping ok.sum again shows that the new
  // code reached the file itself.
  const talvo::testing::CommandResult rewritten = talvo_sum.run(path("ok.sum"));
  EXPECT_THAT(rewritten.out, HasSubstr("ucode NEW\n"));
}

}  // namespace
