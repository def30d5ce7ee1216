/*
 * Checks how host_path places a drive-letter path below the temporary drives root, whatever its
 * letter case, separators or trailing dot. A path without a drive only has its backslashes turned.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/temp_drives.h"

namespace fs = std::filesystem;
using talvo::platform::host_path;

TEST(HostPath, DriveLetterMapsBelowDrivesRootIgnoringCase) {
  talvo::testing::TempDrives drives;
  drives.write("c/Talvo/preferences/Settings/paths.nin", "x");
  const fs::path want = drives.root() / "c/Talvo/preferences/Settings/paths.nin";
  EXPECT_EQ(host_path("c:/talvo/Preferences/Settings/paths.nin"), want);
  EXPECT_EQ(host_path("C:\\TALVO\\PREFERENCES\\settings\\PATHS.NIN"), want);
  EXPECT_EQ(host_path("c:\\Talvo/preferences\\Settings/paths.nin"), want);
}

TEST(HostPath, TrailingDotIsIgnoredForLookUp) {
  talvo::testing::TempDrives drives;
  for (const char* stored : {"client", "CLIENT.", "Client."}) {
    // Emptied each round so that only one spelling is stored; one left from an earlier round could
    // be the match instead.
    fs::remove_all(drives.drive('c') / "data");
    drives.write(fs::path("c/data/abc") / stored, "x");
    EXPECT_EQ(host_path("C:\\data\\ABC\\CLIENT."), drives.root() / "c/data/abc" / stored) << stored;
  }
}

TEST(HostPath, ExactNameWinsOverCaseInsensitiveMatch) {
  talvo::testing::TempDrives drives;
  drives.write("c/d/Name", "1");
  drives.write("c/d/name", "2");
  EXPECT_EQ(host_path("c:/d/name"), drives.root() / "c/d/name");
  EXPECT_EQ(host_path("c:/d/Name"), drives.root() / "c/d/Name");
}

TEST(HostPath, NewNamesAreKeptUnderResolvedParent) {
  talvo::testing::TempDrives drives;
  drives.drive('c');
  fs::create_directories(drives.root() / "c/Talvo/Clients");
  // TALVO and clients take the spelling found on disk, while NewOne and CLIENT.$$ match nothing
  // and stay as typed.
  EXPECT_EQ(host_path("C:/TALVO/clients/NewOne/CLIENT.$$"), drives.root() / "c/Talvo/Clients/NewOne/CLIENT.$$");
  // Nothing was written to drive d, yet the path still maps below the root.
  EXPECT_EQ(host_path("d:/nothing/here"), drives.root() / "d/nothing/here");
}

TEST(HostPath, PathsWithoutDriveOnlyChangeSeparators) {
  EXPECT_EQ(host_path("rel\\dir/file"), fs::path("rel/dir/file"));
  EXPECT_EQ(host_path("/tmp\\x"), fs::path("/tmp/x"));
}
