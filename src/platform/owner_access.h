#pragma once
// Files and folders that only their owner may open: work folders that hold
// deciphered data, and maps that undo a blind.
#include <filesystem>

#include "platform/file_result.h"

namespace talvo::platform {

// Mode 0700 for a folder, 0600 for a file; on Windows a protected access
// list that grants the current user alone (inherited by what a folder will
// hold).
FileOpResult restrict_to_owner(const std::filesystem::path& path);

// What was made in such a folder and moved out of it gets the access of its
// new place: on Windows, where a moved file keeps the access list it was
// made with, the file or folder (and all below it) inherits its new
// parent's again; elsewhere modes do not inherit, and nothing changes.
FileOpResult inherit_access(const std::filesystem::path& path);

}  // namespace talvo::platform
