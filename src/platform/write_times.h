#pragma once
// Modification times set through the file layer (one step of its fault
// seam), on files and folders alike.
#include <filesystem>

#include "platform/file_result.h"

namespace talvo::platform {

// Gives the file or folder at a host path the modification time `when`.
FileOpResult set_host_write_time(const std::filesystem::path& host, std::filesystem::file_time_type when);

}  // namespace talvo::platform
