// Any bytes as a RAW file: the recording date and every header field.
#include <cstddef>
#include <cstdint>

#include "formats/raw/header.h"
#include "fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::raw;
  // The file must exist before rawdate and RawFile::open take its path, while rawdatefromstring
  // gets the same bytes from memory.
  const std::string path = talvo::fuzzing::write_input(data, size);
  (void)rawdate(path, 1);
  (void)rawdatefromstring(ByteSpan(data, size));
  auto fd = RawFile::open(path);
  if (!fd) return 0;
  (void)rawheaderfield(*fd, "ALL");
  // The signed counter lets the rows start at the negative index -1.
  for (std::int64_t row = -1; row <= 19; ++row) (void)rawheaderfield(*fd, row, 1);
  for (auto name : HEADERFIELDNAMES) (void)rawheaderfield(*fd, name);
  if (auto hd = read_headr(*fd)) (void)_rawlength(*fd, *hd, true);
  return 0;
}
