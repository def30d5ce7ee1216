// Any bytes as a RAW file: the file summary, events and control listing.
#include <cstddef>
#include <cstdint>

#include "formats/raw/control.h"
#include "formats/raw/header.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::raw;
  const std::string path = talvo::fuzzing::write_input(data, size);
  auto fd = RawFile::open_host(path);
  if (!fd) return 0;
  (void)rawinfofd(*fd, 1);
  (void)rawcb(path, 2);
  fd->seek(0);
  if (auto hd = read_headr(*fd)) (void)_comn_info(*fd, *hd);
  return 0;
}
