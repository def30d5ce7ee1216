// Any bytes as a RAW file: the amplitude sections of the first channels.
#include <cstddef>
#include <cstdint>

#include "formats/raw/channels.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::raw;
  auto fd = RawFile::open_host(talvo::fuzzing::write_input(data, size));
  if (!fd) return 0;
  for (unsigned k = 0; k < 17; ++k) {
    (void)rawreadampl(*fd, k, false, 2);
    (void)rawreadamplvalues(*fd, k, k % 2 == 1);
  }
  return 0;
}
