/*
 * Checks the text form of a client index, first by encoding an index and decoding it back, then by
 * giving the decoder damaged text. The text is a heading with the format version, a line of four
 * tab-separated fields for each client, and an end line with their count. One defect makes the
 * decoder refuse the whole text, so a caller gets no partly read index in these cases.
 */
#include <gtest/gtest.h>

#include "clients/client_index.h"

using namespace talvo::clients;

TEST(IndexFile, RoundTripsAnyByteOfAName) {
  std::string every;
  // These bytes include the tab, line feed and backslash that the format uses itself, so they must
  // be escaped to survive.
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  ClientIndex index;
  // The name holds a literal backslash and x41, which must not come back as the letter A.
  index["abc"] = {"abc", "Ann\nLine two\\x41\tTab\r", "04HSPKA5CW4WW0938MKQKAWDVU", {"SMR", "EXP"}};
  index["Zed"] = {"Zed", every, "Unknown", {}};
  index["x y.z"] = {"x y.z", "", "", {"SMR", "AT", "EXP"}};
  std::string text = encode_index(index);
  EXPECT_TRUE(text.starts_with("TalvoClientIndex 1\n"));
  auto back = decode_index(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, index);
  EXPECT_EQ(decode_index(encode_index({})), ClientIndex{});
}

TEST(IndexFile, RejectsDamagedText) {
  const std::string good =
      "TalvoClientIndex 1\n"
      "abc\tAnn\tGUID\tSMR AT\n"
      "end 1\n";
  ASSERT_TRUE(decode_index(good));
  ASSERT_TRUE(decode_index("TalvoClientIndex 1\r\nabc\tAnn\tGUID\tSMR AT\r\nend 1\r\n"));
  struct Case {
    const char* defect;
    std::string text;
  };
  // The code name with a separator is written with \x5C, a backslash once unescaped, so the check
  // must see the decoded name. The doubled code has the right count of 2, leaving the duplicate as
  // the only defect.
  const Case cases[] = {
      {"empty", ""},
      {"other version", "TalvoClientIndex 2\nend 0\n"},
      {"truncated before end", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR AT\n"},
      {"truncated inside end", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR AT\nend 1"},
      {"count too high", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR AT\nend 2\n"},
      {"count not a number", "TalvoClientIndex 1\nend x\n"},
      {"three fields", "TalvoClientIndex 1\nabc\tAnn\tGUID\nend 1\n"},
      {"five fields", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR\tx\nend 1\n"},
      {"bad escape", "TalvoClientIndex 1\nabc\tA\\n\tGUID\t\nend 1\n"},
      {"escape cut short", "TalvoClientIndex 1\nabc\tA\\x4\tGUID\t\nend 1\n"},
      {"unknown class", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR XYZ\nend 1\n"},
      {"classes out of order", "TalvoClientIndex 1\nabc\tAnn\tGUID\tEXP SMR\nend 1\n"},
      {"class twice", "TalvoClientIndex 1\nabc\tAnn\tGUID\tSMR SMR\nend 1\n"},
      {"code name with a separator", "TalvoClientIndex 1\n..\\x5Cx\tAnn\tGUID\t\nend 1\n"},
      {"code name dot-dot", "TalvoClientIndex 1\n..\tAnn\tGUID\t\nend 1\n"},
      {"empty code name", "TalvoClientIndex 1\n\tAnn\tGUID\t\nend 1\n"},
      {"same code twice", "TalvoClientIndex 1\na\t\t\t\na\t\t\t\nend 2\n"},
      {"lines after the end", "TalvoClientIndex 1\nend 0\nabc\tAnn\tGUID\t\n"},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode_index(c.text)) << c.defect;
}
