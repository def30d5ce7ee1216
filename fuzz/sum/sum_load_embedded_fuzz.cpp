// Any bytes as a SUM image inside a larger file: the first two bytes choose
// the base position (1 to 8,192), the rest is the image, preceded by filler.
// The loader must leave the file open.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "formats/sum/loader.h"
#include "sum_load_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t base = 1 + ((data[0] | (data[1] << 8)) % 8192);
  std::vector<std::uint8_t> container(base, 0xAB);
  container.insert(container.end(), data + 2, data + size);
  std::FILE* f = ::fmemopen(container.data(), container.size(), "rb");
  if (!f) return 0;
  std::ostringstream sink;
  if (auto loaded = talvo::sum::get_sum_file_fd(f, 1, 1, "fuzz.raw", base, sink))
    talvo::sum::fuzzing::check_loaded(*loaded);
  if (std::fseek(f, 0, SEEK_SET) != 0) __builtin_trap();  // still open
  std::fclose(f);
  return 0;
}
