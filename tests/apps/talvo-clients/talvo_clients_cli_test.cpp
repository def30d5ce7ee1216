// talvo-clients as a program: its help, and the exit status when the install
// settings cannot be read (checked before any window, so no display is needed).
#include <gtest/gtest.h>

#include <string>

#include "platform/library.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

namespace {

// talvo-clients beside this test program ("talvo-clients.exe" on Windows),
// standard error joined to standard output.
const talvo::testing::SuiteProgram talvo_clients("talvo-clients");

TEST(TalvoClientsCli, HelpAndMissingSettings) {
  talvo::testing::TempDrives drives;
  auto ran = talvo_clients.run("--help");
  EXPECT_EQ(ran.status, 0);
  EXPECT_NE(ran.out.find("paths.nin"), std::string::npos) << ran.out;

  ran = talvo_clients.run("");
  EXPECT_EQ(ran.status, 4) << ran.out;

  // A paths.nin without ExportDir is as good as none.
  drives.write("c/talvo/Preferences/Settings/paths.nin", "Client_info = c:\\Talvo\\Clients\n");
  ran = talvo_clients.run("");
  EXPECT_EQ(ran.status, 4) << ran.out;
}

}  // namespace
