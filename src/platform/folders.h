#pragma once
// Folder listings and folder creation on suite paths, and counters of the
// file-system accesses made through this layer (so tests and benchmarks can
// show what an operation touched).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_result.h"

namespace talvo::platform {

struct FolderEntry {
  std::string name;        // the entry's own name, as the file system spells it
  bool is_folder = false;  // a folder (a link to a folder counts as one)
};

// The entries of a suite folder, in no particular order; empty when the folder
// does not exist or cannot be read.
std::vector<FolderEntry> list_folder(std::string_view suite_folder);

// Creates a suite folder; an existing folder is no failure. False when it
// cannot be made (its parent missing, or a file of that name).
bool make_folder(std::string_view suite_folder);
// The same for a host path, with the system's reason on a failure.
FileOpResult make_host_folder(const std::filesystem::path& host);

// Creates a suite folder that must be new: fails with EEXIST when a folder
// or file of that name exists. Creating a folder is one step on every file
// system, a file server's too, so of two programs making the same folder at
// once exactly one succeeds.
FileOpResult make_new_folder(std::string_view suite_folder);

// Removes an empty suite folder; false when it is not empty or cannot be
// removed (a missing folder is no failure).
bool remove_empty_folder(std::string_view suite_folder);

// True when the suite path names an existing folder.
bool folder_exists(std::string_view suite_path);

// True when the suite path names an existing plain file (not a folder).
bool file_exists(std::string_view suite_path);

// How long ago the file or folder at a suite path was last written, by this
// machine's clock (on a share, the server's time stamp against the local
// clock); nothing when it does not exist. Never negative.
std::optional<std::chrono::seconds> time_since_written(std::string_view suite_path);

struct IoCounts {
  std::uint64_t files_opened = 0;     // FileReader opens
  std::uint64_t folders_listed = 0;   // list_folder calls
  std::uint64_t attributes_read = 0;  // file_attributes calls
  std::uint64_t reads = 0;            // FileReader reads at an offset (one seek and read each)
};

// Counts since the start of the process or the last reset.
IoCounts io_counts();
void reset_io_counts();

namespace detail {
void count_file_opened();
void count_folder_listed();
void count_attributes_read();
void count_read();
}  // namespace detail

}  // namespace talvo::platform
