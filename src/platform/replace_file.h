#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace talvo::platform {

struct FileOpResult {
  bool ok = false;
  std::string error;  // the system's text when !ok
  int code = 0;       // the errno value when !ok (EEXIST for a name taken)
  explicit operator bool() const { return ok; }
};

// Puts the file `from` in the place of `to` in one step (the old `to`, if any,
// is gone afterwards). Both are suite paths. With `durable` the folder is
// synced after the rename; without it the caller syncs (see
// sync_file_system).
FileOpResult replace_file(std::string_view from, std::string_view to, bool durable = true);

// Makes everything written so far to the file system that holds the suite
// path `path` durable, renames included, in one step (one sync step of the
// fault injector). With `best_effort`, as the folder sync after a single
// rename: no fault step, and a failure is not reported.
FileOpResult sync_file_system(std::string_view path, bool best_effort = false);

// Makes `link` a second name of the existing file `target` (no copy), so a
// replacement can keep the old content reachable. Fails when `link` exists.
FileOpResult hard_link(std::string_view target, std::string_view link);

// The id of this process, for names of work files that two programs writing
// at once never share.
unsigned long process_id();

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
// Makes the renames in a host folder durable; best effort, as not every file
// system can sync a folder (Windows moves are written through already).
void sync_host_folder(const std::filesystem::path& folder);

}  // namespace talvo::platform
