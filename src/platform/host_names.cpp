/*
 * Converts names in both directions; on Windows each conversion calls the system twice, first to
 * measure, then to fill a string of that size.
 */
#include "platform/host_names.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace talvo::platform {

#ifdef _WIN32

std::filesystem::path path_from_bytes(std::string_view bytes) {
  // The conversion call treats a length of 0 as an error, so an empty name is answered here.
  if (bytes.empty()) return {};
  const int in = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), in, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  // As the length is passed explicitly, no terminating zero is counted or written.
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), in, wide.data(), n);
  return std::filesystem::path(std::move(wide));
}

std::string bytes_from_path(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int in = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), in, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), in, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

#else

std::filesystem::path path_from_bytes(std::string_view bytes) { return std::filesystem::path(bytes); }

std::string bytes_from_path(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace talvo::platform
