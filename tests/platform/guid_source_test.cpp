/*
 * Checks that a new GUID is upper-case hexadecimal in braces and that two calls give different
 * ones.
 */
#include "platform/guid_source.h"

#include <gtest/gtest.h>

#include <regex>

using namespace talvo::platform;

TEST(GuidSource, BracedUpperCaseAndFresh) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::string a = new_guid_braced(), b = new_guid_braced();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}
