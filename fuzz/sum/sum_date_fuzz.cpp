// Any bytes as a SUM file for the date readers: a text or nothing, never a
// crash, and the start text is the head of the full date text.
#include <cstdint>
#include <sstream>

#include "formats/sum/sumdate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const talvo::platform::ByteSpan bytes(data, size);
  std::ostringstream sink;
  const auto full = talvo::sum::sumdate_from_source(talvo::sum::MemorySource(bytes), 1, sink);
  const auto start = talvo::sum::sumdatefromstring(bytes, 1, sink);
  if (full.has_value() != start.has_value()) __builtin_trap();
  if (full && (start->size() != 16 || full->compare(0, 16, *start) != 0)) __builtin_trap();
  return 0;
}
