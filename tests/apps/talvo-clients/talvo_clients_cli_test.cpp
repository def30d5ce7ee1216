// talvo-clients as a program: its help, and the exit status when the install
// settings cannot be read (checked before any window, so no display is needed).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/temp_drives.h"

namespace {

std::string run(const std::string& args, int* status) {
  std::string out;
  FILE* p = popen((std::string(TALVO_CLIENTS_EXE) + " " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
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
