#pragma once
// A scratch drive for RAW files built by the sample builder.
#include <gtest/gtest.h>

#include <string>

#include "formats/raw/raw_file.h"
#include "samples/raw_builder.h"
#include "support/temp_drives.h"

namespace talvo::raw::testing {

class RawFiles : public ::testing::Test {
 protected:
  RawFiles() { std::filesystem::create_directories(drives_.drive('c') / "raw"); }
  // Writes the image as c:/raw/<name> and returns that suite path.
  std::string put(const std::string& name, const samples::RawImage& img) {
    EXPECT_TRUE(img.write(drives_.drive('c') / "raw" / name));
    return "c:/raw/" + name;
  }
  std::string put(const std::string& name, const samples::RawFilePlan& spec) {
    return put(name, samples::build_raw(spec));
  }
  RawFile open(const std::string& suite_path) {
    auto f = RawFile::open(suite_path);
    EXPECT_TRUE(f.has_value()) << suite_path;
    return std::move(*f);
  }
  std::filesystem::path host(const std::string& name) { return drives_.drive('c') / "raw" / name; }

  talvo::testing::TempDrives drives_;
};

// One channel of `n` samples in a single block.
inline samples::RawChannelPlan channel_of(std::size_t n, std::int16_t value = 1) {
  samples::RawChannelPlan c;
  c.blocks.push_back(samples::sample_block(std::vector<std::int16_t>(n, value)));
  return c;
}

}  // namespace talvo::raw::testing
