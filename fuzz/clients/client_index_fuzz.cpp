// Any bytes as Clients.index: a decoded index encodes and decodes back to
// itself, and every code name in it is a safe folder name.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clients/client_index.h"
#include "clients/client_record.h"

using namespace talvo::clients;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto index = decode_index(text);
  if (!index) return 0;
  for (const auto& [code, entry] : *index)
    if (code != entry.code || !is_safe_code_name(code)) std::abort();
  if (decode_index(encode_index(*index)) != index) std::abort();
  return 0;
}
