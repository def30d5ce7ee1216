/*
 * Gives each TempDrives object its own scratch folder and points TALVO_DRIVES at it, restoring the
 * earlier value on destruction. The variable belongs to the whole process, so objects whose lives
 * overlap must end in reverse order of creation.
 */
#include "support/temp_drives.h"

#include <atomic>
#include <fstream>

#include "platform/attributes.h"
#include "platform/environment.h"
#include "platform/host_names.h"
#include "platform/work_names.h"

namespace talvo::testing {

namespace platform = talvo::platform;

namespace fs = std::filesystem;

TempDrives::TempDrives() {
  static std::atomic<int> counter{0};
  root_ = fs::path(TALVO_TEST_SCRATCH) /
          ("drives-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++));
  // Process ids are reused, so a folder left by an earlier run may bear this name.
  fs::remove_all(root_);
  fs::create_directories(root_);
  if (auto old = platform::environment_value("TALVO_DRIVES")) {
    had_env_ = true;
    old_env_ = *old;
  }
  platform::set_environment("TALVO_DRIVES", platform::bytes_from_path(root_));
}

TempDrives::~TempDrives() {
  if (had_env_)
    platform::set_environment("TALVO_DRIVES", old_env_);
  else
    platform::unset_environment("TALVO_DRIVES");
  // With an error code, remove_all reports a file it cannot delete without throwing out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path TempDrives::drive(char letter) const {
  fs::path p = root_ / std::string(1, letter);
  fs::create_directories(p);
  return p;
}

fs::path TempDrives::write(const fs::path& rel, std::string_view content) const {
  // rel must be relative, because joining an absolute path would discard root_.
  fs::path p = root_ / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return p;
}

// The hidden bit is what the tests need kept: Linux keeps it in an extended
// attribute, and so does Wine for Windows programs.
bool scratch_has_xattrs() {
  fs::path probe = fs::path(TALVO_TEST_SCRATCH) / ("xattr-probe-" + std::to_string(platform::process_id()));
  std::ofstream(probe).put('x');
  const std::string name = platform::bytes_from_path(probe);
  // Reads the bit back after setting it, so the answer rests on what was really stored.
  const bool ok = platform::set_hidden_system(name, platform::kAttrHidden) &&
                  (platform::file_attributes(name) & platform::kAttrHidden) != 0;
  fs::remove(probe);
  return ok;
}

}  // namespace talvo::testing
