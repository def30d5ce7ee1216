#pragma once
// A drive tree in a scratch folder under the build folder: TALVO_DRIVES points
// at it while the object lives, and the folder is removed afterwards.
#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::testing {

class TempDrives {
 public:
  TempDrives();
  ~TempDrives();
  TempDrives(const TempDrives&) = delete;
  TempDrives& operator=(const TempDrives&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The host folder of drive `letter` (created).
  std::filesystem::path drive(char letter = 'c') const;
  // Writes a file at a host path below root(), creating its folders.
  std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

 private:
  std::filesystem::path root_;
  std::string old_env_;
  bool had_env_ = false;
};

// True when the scratch folder's file system keeps user extended attributes.
bool scratch_has_xattrs();

}  // namespace talvo::testing
