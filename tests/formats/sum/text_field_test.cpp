#include "formats/sum/text_field.h"

#include <gtest/gtest.h>

using talvo::sum::nonull;

TEST(Nonull, CleansFixedTextFields) {
  struct Case {
    std::string field;
    std::string want;
  } cases[] = {
      {std::string("\xC8"
                   "ABC\0\0",
                   6),
       ""},                                     // first byte above 127
      {std::string("AB\0\0\0\0", 6), "AB"},     // padding goes
      {std::string("A\0B\0\0\0", 6), "A B"},    // inner NUL becomes a blank
      {std::string("\0\0\0\0", 4), ""},         // all NUL
      {std::string(" \tCz\r\n\0", 7), "Cz"},    // white space at both ends
      {std::string("FULLWIDTH"), "FULLWIDTH"},  // no terminator
      {std::string("A\xC8", 2), "A\xC8"},       // only the first byte decides
      {std::string(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nonull(c.field), c.want) << c.field;
}
