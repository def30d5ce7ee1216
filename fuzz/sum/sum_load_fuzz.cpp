// Any bytes as a stand-alone SUM file, loaded through an open file at base
// position 0 (the loader closes it).
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "formats/sum/loader.h"
#include "sum_load_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::vector<std::uint8_t> copy(data, data + size);
  std::FILE* f = ::fmemopen(copy.data(), copy.size(), "rb");
  if (!f) return 0;
  std::ostringstream sink;
  const int details = size % 2;
  if (auto loaded = talvo::sum::get_sum_file_fd(f, details, 3, "fuzz.sum", 0, sink))
    talvo::sum::fuzzing::check_loaded(*loaded);
  return 0;
}
