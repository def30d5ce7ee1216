/*
 * Opens one library that is missing and one that is present, checking the error text, symbol
 * look-up and executable folder.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

using namespace talvo::platform;

TEST(Library, ReportsTheLoadersTextAndFindsSymbols) {
  // The host's form of the name; then the C library every process has.
  const std::string file = library_file_name("BFdll");
  // The form of the name also serves as the platform check that picks the C library below.
  const bool windows = file == "BFdll.dll";
  EXPECT_TRUE(windows || file == "libBFdll.so") << file;
  Library missing = Library::open_in("/nonexistent/", "BFdll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_NE(missing.error().find(file), std::string::npos) << missing.error();
  Library libc = Library::open_file(windows ? "msvcrt.dll" : "libc.so.6");
  ASSERT_TRUE(libc.loaded()) << libc.error();
  EXPECT_NE(libc.symbol("strlen"), nullptr);
  EXPECT_EQ(libc.symbol("no_such_symbol_here"), nullptr);
  EXPECT_FALSE(executable_folder().empty());
}
