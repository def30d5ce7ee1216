#pragma once
// Placing new files: each is written whole under its work name (work_names.h),
// made durable, and then moved to its own name in one step, so that a crash,
// a kill or a full disk at any moment leaves under each name the old file or
// the new one, never a torn one. Every step goes through the file layer
// (file_writer.h, file_moves.h, file_sync.h), where the fault injector reaches
// it.
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"
#include "platform/file_result.h"
#include "platform/file_writer.h"

namespace talvo::platform {

// One file to place. `fill` writes its content to the open work file and
// returns the first failure (stream_fill and bytes_fill make one).
struct NewFile {
  std::filesystem::path target;  // host path
  std::function<FileOpResult(FileWriter&)> fill;
  std::string shown;  // its name in messages; the target's bytes when empty
};

std::function<FileOpResult(FileWriter&)> stream_fill(std::function<void(std::ostream&)> fill);
std::function<FileOpResult(FileWriter&)> bytes_fill(ByteSpan bytes);  // the bytes must outlive the call

// A NewFile for a suite path (mapped to the host when placed).
NewFile suite_file(std::string_view suite_path, std::function<void(std::ostream&)> fill);

// Either way, a name held by something that is not a regular file (a folder,
// a device, a FIFO, a link, which is never followed) is never replaced: the
// placing fails with EEXIST and leaves it as it was.
enum class Existing {
  replace,  // a file under the target's name is replaced in one step
  refuse,   // a file under the target's name fails the placing (EEXIST), unchanged
};

enum class Durability {
  each,    // each file synced before its move, its folder after it
  once,    // every work file written first, then one sync of the file system
           // before the moves and one after them: many files for the price of
           // one (on Windows, where a volume can be flushed only with
           // administrator rights, each file is flushed instead and each move
           // written through)
  caller,  // nothing synced: the caller syncs each folder once after many
           // placings (sync_host_folder)
};

struct PlaceOptions {
  Existing existing = Existing::replace;
  Durability durability = Durability::each;
  // All files or none: when one cannot be placed, those placed before it are
  // put back as they were (an old file keeps a second name, the work name of
  // "<name>.old", until every file is in place). Without it each file
  // succeeds or fails alone.
  bool all_or_none = false;
  // A work file that was written whole but could not be moved stays, so the
  // new content is not lost (otherwise every work file of a failure is
  // removed, when it can be).
  bool keep_unplaced = false;
};

// Where a file's placing stopped, if it did.
enum class WriteStage { done, create, write, replace };

struct PlacedFile {
  WriteStage stage = WriteStage::done;
  std::string error;  // "cannot create NAME: reason", ...
  int code = 0;       // the errno value of the failed step (EEXIST: the name is taken)
  explicit operator bool() const { return stage == WriteStage::done; }
};

struct PlaceResult {
  std::vector<PlacedFile> files;  // one per NewFile, in order
  // Whether every file was placed; otherwise the first failure.
  bool ok() const;
  const PlacedFile& first_failure() const;
};

PlaceResult place_files(std::vector<NewFile> files, const PlaceOptions& options = {});
PlacedFile place_file(NewFile file, const PlaceOptions& options = {});

}  // namespace talvo::platform
