// Any bytes as a RAW file and any sample range: the partial copy. The first
// byte says whether a range is given (odd: yes), the next 16 hold the first
// and last sample (signed 64-bit, little-endian); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "formats/raw/channels.h"
#include "formats/raw/header.h"
#include "formats/raw/partial.h"
#include "fuzz_file.h"
#include "platform/file_reader.h"

namespace {

std::int64_t i64_at(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  std::int64_t out;
  std::memcpy(&out, &v, sizeof out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvo::raw;
  if (size < 17) return 0;
  std::optional<std::int64_t> start, end;
  if (data[0] & 1) {
    start = i64_at(data + 1);
    end = i64_at(data + 9);
  }
  const std::uint8_t* file = data + 17;
  const std::size_t file_size = size - 17;
  const std::string old_path = talvo::fuzzing::write_input(file, file_size);
  const std::string new_path = (talvo::fuzzing::fuzz_folder() / "partial.raw").string();
  std::filesystem::remove(new_path);

  const int code = MakeRawPartial(new_path, old_path, start, end);
  const bool written = code == kPartialOk || code >= kPartialShortBlock;
  if (written != std::filesystem::exists(new_path)) __builtin_trap();
  if (!written) return 0;

  // The copy has the source's size. (A crafted slot may point into the
  // headers, so a moved block header may overwrite any field; writes out of
  // bounds are for the sanitizers to find.) Then it reads as any file.
  auto copy = talvo::platform::read_file(new_path);
  if (!copy || copy->size() != file_size) __builtin_trap();
  auto hd = headr_from_bytes(*copy);
  if (!hd) __builtin_trap();
  const std::uint64_t first = first_slot_offset(hd->formatcode);

  auto fd = RawFile::open_host(new_path);
  if (!fd) __builtin_trap();
  for (unsigned k = 0; k < hd->numberofchannels && first + 20ull * k < file_size; ++k) (void)rawread(*fd, k);
  return 0;
}
