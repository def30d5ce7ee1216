#pragma once
// Compact 26-symbol GUIDs.
#include <optional>
#include <string>
#include <string_view>

namespace talvo::clients {

inline constexpr std::string_view kConversion = "0123456789ABCDEFGHJKLMNPQRSTUVWX";

// A new GUID in braced upper-case form.
std::string getGUID();
// Braced (or bare) GUID text -> compact form; nothing for 22 hex digits or fewer.
std::optional<std::string> xconvert(std::string_view guid);
// Compact form -> braced upper-case form.
std::string convertx(std::string_view compact);
// True for exactly 26 symbols of the compact alphabet.
bool is_compact_guid(std::string_view text);

}  // namespace talvo::clients
