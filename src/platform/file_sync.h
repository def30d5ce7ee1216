#pragma once
// Making what was written durable: the whole file system at once, or the
// names in one folder.
#include <filesystem>
#include <string_view>

#include "platform/file_result.h"

namespace talvo::platform {

// Makes everything written so far to the file system that holds the suite
// path `path` durable, renames included, in one step (one sync step of the
// fault injector). With `best_effort`, as the folder sync after a single
// rename: no fault step, and a failure is not reported.
FileOpResult sync_file_system(std::string_view path, bool best_effort = false);
FileOpResult sync_host_file_system(const std::filesystem::path& path, bool best_effort = false);

// Makes the renames in a host folder durable; best effort, as not every file
// system can sync a folder (Windows moves are written through already).
void sync_host_folder(const std::filesystem::path& folder);

}  // namespace talvo::platform
