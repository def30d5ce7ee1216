#pragma once
// Giving files their names: putting a file in the place of another, moving it
// to a name that must be free, a second name, removing a name. Each is one
// step of the fault injector (faults.h).
#include <filesystem>
#include <string_view>

#include "platform/file_result.h"

namespace talvo::platform {

// Puts the file `from` in the place of `to` in one step (the old `to`, if any,
// is gone afterwards). Both are suite paths. With `durable` the folder is
// synced after the rename; without it the caller syncs (see
// sync_file_system).
FileOpResult replace_file(std::string_view from, std::string_view to, bool durable = true);

// Makes `link` a second name of the existing file `target` (no copy), so a
// replacement can keep the old content reachable. Fails when `link` exists.
FileOpResult hard_link(std::string_view target, std::string_view link);

// Removes a file; a missing file is no failure.
FileOpResult remove_file(std::string_view path);

// Gives the file `from` the name `to` and drops the name `from`, never
// replacing a file: fails with EEXIST when `to` exists. The file appears under
// `to` complete, in one step.
FileOpResult move_new(std::string_view from, std::string_view to);

// The same for host paths (used by writers that work on host paths).
FileOpResult replace_host_file(const std::filesystem::path& from, const std::filesystem::path& to,
                               bool durable = true);
FileOpResult remove_host_file(const std::filesystem::path& path);
FileOpResult hard_link_host(const std::filesystem::path& target, const std::filesystem::path& link);
// With `durable` false the folder is not synced: the caller syncs each
// folder once after many moves (sync_host_folder).
FileOpResult move_new_host(const std::filesystem::path& from, const std::filesystem::path& to,
                           bool durable = true);

// Gives the folder `from`, with everything in it, the name `to` in one step,
// never replacing anything (EEXIST when `to` exists, an empty folder too).
// Both lie on one file system. Durable: the parent of `to` is synced.
FileOpResult move_new_folder_host(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a folder with everything in it, each file and folder one step;
// a missing folder is no failure.
FileOpResult remove_host_tree(const std::filesystem::path& folder);

}  // namespace talvo::platform
