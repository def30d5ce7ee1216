/*
 * Looks at the name itself without following it; a name that is missing or cannot be read counts
 * as no link.
 */
#include "platform/links.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <system_error>

namespace talvo::platform {

bool is_host_link(const std::filesystem::path& host) {
#ifdef _WIN32
  const DWORD attributes = GetFileAttributesW(host.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  return std::filesystem::symlink_status(host, ec).type() == std::filesystem::file_type::symlink;
#endif
}

}  // namespace talvo::platform
