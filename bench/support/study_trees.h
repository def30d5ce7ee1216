#pragma once
// The studies the dataset and report benchmarks start from, exported as the
// suite exports them: the sample study (one minute per recording, as the
// demo exports it) and a client with 200 MB of RAW recordings (50 files of
// about 4 MB, half with sham counterparts: 75 recordings).
#include <filesystem>
#include <string>
#include <vector>

namespace talvo::bench {

struct Study {
  std::vector<std::filesystem::path> archives;
  std::string key;
};

// Each writes its drive tree under `drives` (TALVO_DRIVES points there
// afterwards) and exports it there.
Study write_sample_study(const std::filesystem::path& drives);
Study write_large_study(const std::filesystem::path& drives);

}  // namespace talvo::bench
