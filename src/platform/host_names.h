#pragma once
// The suite keeps names as bytes. The file calls of Windows take wide names:
// there the bytes become wide characters through the ANSI code page (as the
// system's own "A" calls do), so a name the suite wrote reads back as the same
// bytes. Elsewhere a host name is the bytes themselves.
#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::platform {

std::filesystem::path path_from_bytes(std::string_view bytes);
std::string bytes_from_path(const std::filesystem::path& path);

}  // namespace talvo::platform
