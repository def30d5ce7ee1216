// Any bytes as a RAW file: scale factors and every channel's samples.
#include <cstddef>
#include <cstdint>

#include "formats/raw/channels.h"
#include "formats/raw/header.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::raw;
  auto fd = RawFile::open_host(talvo::fuzzing::write_input(data, size));
  if (!fd) return 0;
  (void)rawparams(*fd);
  auto hd = headr_from_bytes(ByteSpan(data, size));
  const unsigned channels = hd ? hd->numberofchannels : 0;
  for (unsigned k = 0; k <= channels; ++k) {
    // Past the file's end every slot reads short alike; one such channel is enough.
    if (k > 0 && first_slot_offset(hd->formatcode) + 20ull * (k - 1) > size) break;
    (void)rawread(*fd, k);
    (void)rawreadvalues(*fd, k);
  }
  return 0;
}
