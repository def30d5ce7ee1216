// talvo-clients as a program: its help, and the exit status when the install
// settings cannot be read (checked before any window, so no display is needed).
#include <gtest/gtest.h>

#include <string>

#include "platform/child_process.h"
#include "platform/command.h"
#include "platform/library.h"
#include "support/temp_drives.h"

namespace {

// Runs talvo-clients (beside this test program; "talvo-clients.exe" on
// Windows) through the system's shell, standard error joined to standard
// output.
std::string run(const std::string& args, int* status) {
  const std::string program = talvo::platform::executable_folder() + "talvo-clients" +
                              talvo::platform::this_program().extension().string();
  const auto r = talvo::platform::run_command(program + " " + args + " 2>&1");
  *status = r.status;
  return r.output;
}

TEST(TalvoClientsCli, HelpAndMissingSettings) {
  talvo::testing::TempDrives drives;
  int status = -1;
  std::string out = run("--help", &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("paths.nin"), std::string::npos) << out;

  out = run("", &status);
  EXPECT_EQ(status, 4) << out;

  // A paths.nin without ExportDir is as good as none.
  drives.write("c/talvo/Preferences/Settings/paths.nin", "Client_info = c:\\Talvo\\Clients\n");
  out = run("", &status);
  EXPECT_EQ(status, 4) << out;
}

}  // namespace
