#pragma once
// Suite paths are kept as the suite writes them ("c:/Talvo", "C:\Talvo\Clients",
// folders joined with either slash). host_path() turns one into a path of this
// host at the moment a file is touched.
#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::platform {

// The folder that stands for drive letters on hosts without them:
// $TALVO_DRIVES, else ~/.talvo/drives. Drive X: is the folder "x" below it.
std::filesystem::path drives_root();

// On Windows the identity. Elsewhere: a leading "X:" maps below drives_root(),
// backslashes are separators, and every component that does not exist under
// its exact name is looked up ignoring letter case and a trailing dot. A
// component that does not exist at all is kept as given, so a path that is
// being created keeps its new name under a resolved parent.
std::filesystem::path host_path(std::string_view suite_path);

// Joins a suite folder and a name with a backslash, as the registry does.
std::string join_backslash(std::string_view folder, std::string_view name);

}  // namespace talvo::platform
