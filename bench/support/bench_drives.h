#pragma once
// A drive tree for benchmarks: TALVO_DRIVES points at a fresh folder below the
// system's temporary folder while the object lives.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace talvo::bench {

class BenchDrives {
 public:
  explicit BenchDrives(const std::string& tag) {
    root_ =
        std::filesystem::temp_directory_path() / ("talvo-bench-" + tag + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    ::setenv("TALVO_DRIVES", root_.c_str(), 1);
  }
  ~BenchDrives() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchDrives(const BenchDrives&) = delete;
  BenchDrives& operator=(const BenchDrives&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace talvo::bench
