#pragma once
// Links as the host has them: a symbolic link on Linux; on Windows any
// reparse point (a symbolic link, a junction, a mount point), which the C
// library's status calls follow as if it were the folder or file it leads to.
#include <filesystem>

namespace talvo::platform {

// True when `host` itself (not what it leads to) is a link or reparse point.
bool is_host_link(const std::filesystem::path& host);

}  // namespace talvo::platform
