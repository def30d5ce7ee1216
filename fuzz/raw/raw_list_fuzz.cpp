// Any bytes as a RAW file in a protocol folder: the folder listing.
#include <cstddef>
#include <cstdint>

#include "formats/raw/listing.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  talvo::fuzzing::write_input(data, size);
  auto list = talvo::raw::rawlist(talvo::fuzzing::fuzz_folder().string(), std::nullopt, 1, true, true);
  if (list.lines.size() != list.paths.size()) __builtin_trap();
  return 0;
}
