/*
 * Pins down the naming rules of the export: the random fill, the stretching of paths to 128
 * characters, and the checks on path components. Generators with equal seeds serve as a measure of
 * how many characters a call has drawn.
 */
#include "study/names.h"

#include <gtest/gtest.h>

using namespace talvo::study;

TEST(Names, RandomCharactersAreInRangeAndReproducibleFromASeed) {
  RandomSource a(7), b(7), c(8);
  std::string x = rchars(5000, a);
  EXPECT_EQ(x, rchars(5000, b));
  EXPECT_NE(x, rchars(5000, c));
  std::set<char> seen(x.begin(), x.end());
  // 'A' is 65 and '~' is 126, so 62 different characters between these ends mean that the whole
  // range turned up.
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(*seen.begin(), 'A');
  EXPECT_EQ(*seen.rbegin(), '~');
}

TEST(Names, StretchedNamesStartAtThePrefixAndAreAlways128Long) {
  RandomSource r(1), same(1);
  auto [len, s] = fixname("c:/Talvo/Clients/AB\\SMR\\AB000001.RAW", "AB", r);
  EXPECT_EQ(len, 19u);
  EXPECT_EQ(s.substr(0, 19), "AB\\SMR\\AB000001.RAW");
  EXPECT_EQ(s.size(), 128u);
  // The fill is 128 - 19 = 109 characters, and a twin generator with the same seed yields exactly
  // these.
  EXPECT_EQ(s.substr(19), rchars(109, same));

  // The prefix also inside the data folder: the name starts there.
  auto [len2, s2] = fixname("c:/AB/Clients/AB\\SMR\\x.RAW", "AB", r);
  // The first match counts, not the last.
  EXPECT_EQ(len2, 23u);
  EXPECT_EQ(s2.substr(0, 23), "AB/Clients/AB\\SMR\\x.RAW");

  // Not found: the whole path.
  auto [len3, s3] = fixname("c:/x/y", "ZZ", r);
  EXPECT_EQ(len3, 6u);
  EXPECT_EQ(s3.substr(0, 6), "c:/x/y");

  // 128 or more: cut, no random characters drawn, full length kept.
  const std::string longname = "AB\\SMR\\" + std::string(130, 'n');
  RandomSource before(3), after(3);
  auto [len4, s4] = fixname("c:/d/" + longname, "AB", before);
  // 7 + 130 = 137: the length returned is that of the uncut name, though the string stops at 128.
  EXPECT_EQ(len4, 137u);
  EXPECT_EQ(s4, longname.substr(0, 128));
  // Equal next draws show that the call left its generator untouched.
  EXPECT_EQ(rchars(10, before), rchars(10, after));
}

TEST(Names, SafeComponentsAndProtocolParts) {
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "c:", "a\x01", "x\x7f"})
    EXPECT_FALSE(is_safe_component(bad)) << bad;
  for (const char* good : {"AB", "a-b_c", "...x", "Ann Lee"}) EXPECT_TRUE(is_safe_component(good)) << good;

  EXPECT_EQ(protocol_part("c:/d/AB\\SMR\\f.RAW"), "SMR");
  EXPECT_EQ(protocol_part("c:/d/AB/AT/f.RAW"), "AT");
  EXPECT_EQ(protocol_part("c:/d/AB\\EXP\\f.SUM"), "EXP");
  EXPECT_EQ(protocol_part("c:/d/AB\\Smr\\f.RAW"), "");  // case-sensitive
  EXPECT_EQ(protocol_part("c:/d/AB\\notes\\f.RAW"), "");
  EXPECT_EQ(protocol_part("f.RAW"), "");

  EXPECT_TRUE(has_parent_reference("a\\..\\b"));
  EXPECT_TRUE(has_parent_reference("../x"));
  // Dots within a longer component do not count; only a component that is exactly ".." does.
  EXPECT_FALSE(has_parent_reference("a..b/..c"));
}
