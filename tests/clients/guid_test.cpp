#include "clients/guid.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

using namespace talvo::clients;

namespace {
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

TEST(CompactGuid, WorkedExamplesBothWays) {
  struct Case {
    const char* braced;
    const char* compact;
  };
  for (const Case& c : {Case{"{00000000-0000-0000-0000-000000000000}", "00000000000000000000000000"},
                        Case{"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}", "XXXXXXXXXXXXXXXXXXXXXXXXXU"},
                        Case{"{0123ABCD-4567-89EF-0123-456789ABCDEF}", "04HSPKA5CW4WW0938MKQKAWDVU"}}) {
    EXPECT_EQ(xconvert(c.braced), c.compact);
    EXPECT_EQ(convertx(c.compact), c.braced);
  }
}

TEST(CompactGuid, CompressesWhatTheDigitsSpell) {
  const std::string example = "04HSPKA5CW4WW0938MKQKAWDVU";
  struct Case {
    const char* text;
    std::optional<std::string> compact;
  };
  const Case cases[] = {
      {"{0123abcd-4567-89ef-0123-456789abcdef}", example},  // lower case
      {"0123ABCD456789EF0123456789ABCDEF", example},        // bare digits
      {"<0123ABCD:4567/89EF 0123_456789ABCDEF>", example},  // any separators
      // letters beyond F are dropped before grouping, shifting what follows
      {"{0123ABCDZ-4567-89EF-0123-456789ABCDEF}", example},
      {"{0123ABCD-4567-89EF-0123-456789ABCDEG}", "04HSPKA5CW4WW0938MKQKAWD1Q"},
      // 22 digits or fewer leave the last group empty
      {"1111111111111111111111", std::nullopt},
      {"", std::nullopt},
      // 23 to 31 digits: the last group is the shorter number it spells
      {"11111111111111111111111", "248H248H248H248H2480000000"},
      {"1111111111111111111111111111111", "248H248H248H248H248H248H04"},
      // a 33rd digit's two leading bits fill the last symbol's low bits
      {"00000000000000000000000000000000F", "00000000000000000000000003"},
      {"000000000000000000000000000000004", "00000000000000000000000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(xconvert(c.text), c.compact) << c.text;
}

TEST(CompactGuid, RandomGuidsComeBackInUpperCase) {
  std::mt19937_64 rng(20261216);
  const char* hex = "0123456789abcdefABCDEF";
  for (int i = 0; i < 2000; ++i) {
    std::string g = i % 2 ? getGUID() : "{";
    if (i % 2 == 0) {
      for (int d = 0; d < 32; ++d) {
        if (d == 8 || d == 12 || d == 16 || d == 20) g += '-';
        g += hex[rng() % 22];
      }
      g += '}';
    }
    const auto compact = xconvert(g);
    ASSERT_TRUE(compact) << g;
    EXPECT_TRUE(is_compact_guid(*compact)) << *compact;
    EXPECT_EQ(compact->find_first_of("IOYZ"), std::string::npos);
    EXPECT_EQ(kConversion.find(compact->back()) % 4, 0u) << *compact;
    EXPECT_EQ(convertx(*compact), upper(g));
  }
}

TEST(CompactGuid, NewGuidsAreBracedUpperCase) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  EXPECT_TRUE(std::regex_match(getGUID(), form));
  EXPECT_NE(getGUID(), getGUID());
}

TEST(CompactGuid, ToleratesMalformedCompactForms) {
  // Lower case reads like upper case; short input counts as padded with
  // zeros, surplus symbols are ignored, foreign characters count as zero.
  EXPECT_EQ(convertx("04hspka5cw4ww0938mkqkawdvu"), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(convertx(""), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(convertx("04HSPKA5CW4WW0938MKQKAWDVUXXXX"), "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
  EXPECT_EQ(convertx("I"), convertx("0"));
}

TEST(CompactGuid, RecognisesCompactForms) {
  EXPECT_TRUE(is_compact_guid("04HSPKA5CW4WW0938MKQKAWDVU"));
  EXPECT_FALSE(is_compact_guid("04HSPKA5CW4WW0938MKQKAWDV"));    // 25
  EXPECT_FALSE(is_compact_guid("04HSPKA5CW4WW0938MKQKAWDVU0"));  // 27
  EXPECT_FALSE(is_compact_guid("04hspka5cw4ww0938mkqkawdvu"));   // lower case
  EXPECT_FALSE(is_compact_guid("04HSPKA5CW4WW0938MKQKAWDVI"));   // not in the alphabet
  EXPECT_FALSE(is_compact_guid("Client01"));
}
