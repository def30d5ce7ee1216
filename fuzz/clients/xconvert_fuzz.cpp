// Compact GUIDs from any text, and any text as a compact GUID.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clients/guid.h"

using namespace talvo::clients;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t digits = 0;
  for (char c : text) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  if (const auto compact = xconvert(text)) {
    if (!is_compact_guid(*compact)) std::abort();
    // Up to 32 digits (one GUID) the last two bits stay zero, and the form
    // expands and compresses back unchanged.
    const bool guid_sized = digits <= 32;
    if (guid_sized && kConversion.find(compact->back()) % 4 != 0) std::abort();
    if (guid_sized && xconvert(convertx(*compact)) != compact) std::abort();
  } else if (digits > 22) {
    std::abort();
  }
  const std::string braced = convertx(text);
  if (braced.size() != 38 || braced.front() != '{' || braced.back() != '}') std::abort();
  if (is_compact_guid(text) && kConversion.find(text.back()) % 4 == 0 && xconvert(braced) != text)
    std::abort();
  return 0;
}
