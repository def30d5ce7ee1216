#include "support/temp_drives.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#ifndef _WIN32
#include <sys/xattr.h>
#endif

namespace talvo::testing {

namespace fs = std::filesystem;

TempDrives::TempDrives() {
  static std::atomic<int> counter{0};
  root_ = fs::path(TALVO_TEST_SCRATCH) /
          ("drives-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(root_);
  fs::create_directories(root_);
  if (const char* old = std::getenv("TALVO_DRIVES")) {
    had_env_ = true;
    old_env_ = old;
  }
  ::setenv("TALVO_DRIVES", root_.c_str(), 1);
}

TempDrives::~TempDrives() {
  if (had_env_)
    ::setenv("TALVO_DRIVES", old_env_.c_str(), 1);
  else
    ::unsetenv("TALVO_DRIVES");
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempDrives::drive(char letter) const {
  fs::path p = root_ / std::string(1, letter);
  fs::create_directories(p);
  return p;
}

fs::path TempDrives::write(const fs::path& rel, std::string_view content) const {
  fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

bool scratch_has_xattrs() {
  fs::path probe = fs::path(TALVO_TEST_SCRATCH) / ("xattr-probe-" + std::to_string(::getpid()));
  std::ofstream(probe).put('x');
  bool ok = ::setxattr(probe.c_str(), "user.talvo_probe", "1", 1, 0) == 0;
  fs::remove(probe);
  return ok;
}

}  // namespace talvo::testing
