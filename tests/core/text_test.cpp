#include "core/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Only A-Z and a-z change case: bytes above 127 (Latin-1 letters, the ANSI
// code page) stay as they are, under any locale.
TEST(Text, AsciiCaseLeavesEveryOtherByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const char* locale : {"C", "C.UTF-8", "de_DE.ISO-8859-1", ""}) {
    if (!std::setlocale(LC_CTYPE, locale)) continue;  // not installed here
    const std::string lower = talvo::ascii_lower(all), upper = talvo::ascii_upper(all);
    for (int b = 0; b < 256; ++b) {
      const bool big = b >= 'A' && b <= 'Z', small = b >= 'a' && b <= 'z';
      EXPECT_EQ(static_cast<unsigned char>(lower[b]), big ? b + 32 : b) << locale << " " << b;
      EXPECT_EQ(static_cast<unsigned char>(upper[b]), small ? b - 32 : b) << locale << " " << b;
    }
  }
  std::setlocale(LC_CTYPE, before.c_str());
  EXPECT_EQ(talvo::ascii_upper("ab12\xe9.sum"), "AB12\xe9.SUM");
  EXPECT_EQ(talvo::ascii_lower('Q'), 'q');
}

TEST(Text, ConcatJoinsPiecesOfEveryKind) {
  const std::string owned = "b";
  const std::string_view view = "c";
  EXPECT_EQ(talvo::concat("a", owned, view, std::string(2, 'd'), ""), "abcdd");
  EXPECT_EQ(talvo::concat(), "");
}

}  // namespace
