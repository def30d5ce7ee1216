#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "samples/sum_builder.h"
#include "support/temp_drives.h"

namespace {

using talvo::samples::SumBuilder;
using ::testing::HasSubstr;

struct Outcome {
  int status;
  std::string out;
};

Outcome run(const std::string& args) {
  const std::string cmd = std::string(TALVO_SUM_EXE) + " " + args + " 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

class TalvoSum : public ::testing::Test {
 protected:
  talvo::testing::TempDrives drives;
  std::string path(const char* name) { return (drives.drive('c') / name).string(); }
};

TEST_F(TalvoSum, DumpsPeriodsAndEvents) {
  SumBuilder b;
  b.data(0, 200)
      .period(0, 60, 1, {"Cz"})
      .thresh(125, {1, 2, 3, 4, 5})
      .block(6, 130, talvo::samples::site_payload("Reward", {{0, "Cz"}, {0, "Fz"}}));
  b.write(path("s.sum"));
  const Outcome r = run(path("s.sum"));
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("version  118\n"));
  EXPECT_THAT(r.out, HasSubstr("*******************\nperiods [1] seconds 200\n1 0 59 60 1 [Cz]\n"
                               "  (1) 0:00 ===>   0 PERIOD  BEGIN\n"
                               "  (2) 0:59 ===>  59 PERIOD  END\n"
                               "  (3) 2:05 ===> 125 THRESH  THRESH \n"
                               "  (4) 2:10 ===> 130 SITE    SITE   \n    [Cz, Fz]\n"
                               "  (5) 2:10 ===> 130 MODE    MODE   \n"
                               "1 0 0 0\n"));
}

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
      {"rewrite " + path("ok.sum") + " NEW 'New Name' AT", 0, "writeheader 0\n"},
      {"rewrite " + path("missing.sum") + " NEW Name AT", 66, "writeheader 1\n"},
      {"--help", 0, "Usage: talvo-sum"},
      {"date --help", 0, "Usage: talvo-sum date"},
      {"rewrite --help", 0, "Usage: talvo-sum rewrite"},
      {"tables --help", 0, "Usage: talvo-sum tables"},
      {"tables " + path("ok.sum") + " " + path("t"), 0, path("t") + "/ok_series.tsv\n"},
      {"tables " + path("nodata.sum") + " " + path("t2"), 65, ""},
      {"tables " + path("missing.sum") + " " + path("t2"), 66, ""},
  };
  for (const auto& c : cases) {
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_THAT(r.out, HasSubstr(c.out)) << c.args;
  }
  const Outcome rewritten = run(path("ok.sum"));
  EXPECT_THAT(rewritten.out, HasSubstr("ucode NEW\n"));
}

}  // namespace
