/*
 * Checks the text that starts an event line and the rows that make_data builds from a summary's
 * periods, including the rest rows between them and the trace it prints.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "formats/sum/dump.h"
#include "formats/sum/make_data.h"

namespace {

using namespace talvo::sum;

// Minutes are padded to two places and the start to four, and both grow when needed: 5398 is 89 *
// 60 + 58.
TEST(EventLine, MinutesSecondsAndStart) {
  EXPECT_EQ(event_line_start(3, 125), "  (3) 2:05 ===> 125");
  EXPECT_EQ(event_line_start(12, 0), "  (12) 0:00 ===>   0");
  EXPECT_EQ(event_line_start(1, 5398), "  (1)89:58 ===>5398");
  EXPECT_EQ(event_line_start(2, 6000), "  (2)100:00 ===>6000");
}

TEST(MakeData, PeriodAndRestRows) {
  OldSummary s;
  s.bands = 2;
  // With two bands the third pair, 9, is ignored. Length 0 still gives one repetition.
  s.perlist = {{7, 2, 0, {{0, 1.5}, {0, 2.5}, {0, 9}}}, {8, 0, 0, {{0, 3}, {0, 4}}}};
  std::ostringstream out;
  const auto& rows = make_data(s, out);
  using R = std::vector<double>;
  const std::vector<R> want = {
      {7, 0, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5},  // length 2: three repetitions
      {0,   2,   1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5,
       2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5, 1.5, 2.5},  // the rest row: eleven repetitions, before
                                                                // the next period
      {8, 12, 3, 4},                                            // the last rest row is not emitted
  };
  EXPECT_EQ(rows, want);
  // The result is the summary's own data, not a copy.
  EXPECT_EQ(&rows, &s.data);
  EXPECT_EQ(out.str(), "make_data: 6 7 2 0\nmake_data: 5 8 0 0\n");
}

}  // namespace
