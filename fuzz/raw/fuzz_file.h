#pragma once
// The fuzz input as a RAW file on disk, in a folder of this process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace talvo::fuzzing {

inline const std::filesystem::path& fuzz_folder() {
  static const std::filesystem::path dir = [] {
    // The readers' diagnostic lines would only slow the fuzzer down.
    (void)std::freopen("/dev/null", "w", stdout);
    auto d = std::filesystem::temp_directory_path() / ("talvo-fuzz-raw-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / "smr");
    return d;
  }();
  return dir;
}

// Writes the input as <folder>/smr/input.raw and returns that path.
inline std::string write_input(const std::uint8_t* data, std::size_t size) {
  const auto path = fuzz_folder() / "smr" / "input.raw";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path.string();
}

}  // namespace talvo::fuzzing
