/*
 * Checks the conversion between Latin-1 bytes and Qt strings, and the reading of a family and a
 * size from a font description.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

using namespace talvo::ui;

TEST(Text, BytesRoundTripAsLatin1) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(bytes(latin1(all)), all);
  EXPECT_EQ(latin1("\xe9").at(0).unicode(), 0xe9);
}

TEST(Text, FontDescriptions) {
  const QFont base("Sans", 9);
  struct Case {
    const char* text;
    const char* family;
    int points;
  } cases[] = {
      {"{Lucida Console} 11", "Lucida Console", 11},
      {"Lucida Console 11", "Lucida Console", 11},
      {"Tahoma 10", "Tahoma", 10},
      {"Courier", "Courier", 9},
      {"Lucida Console", "Lucida Console", 9},
      {"", "Sans", 9},
  };
  // A trailing number is the point size and the rest is the family; a missing part comes from the
  // base font, here Sans 9.
  for (const auto& c : cases) {
    QFont f = font_from_text(c.text, base);
    EXPECT_EQ(f.family(), c.family) << c.text;
    EXPECT_EQ(f.pointSize(), c.points) << c.text;
  }
  EXPECT_EQ(font_from_text("Fixed -12", base).pixelSize(), 12);
}
