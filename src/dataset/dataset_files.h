#pragma once
// Reading and writing the dataset's files: tables read back, texts written
// only when they change, and the work folder in which an archive's files are
// made before they move into the dataset together.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::dataset {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& file);
// The rows after the header row of a tab-separated table, split into cells.
std::vector<std::vector<std::string>> table_rows(std::string_view table);
// The cells of the header row.
std::vector<std::string> table_header(std::string_view table);
// Writes `text` (under a work name, then in place) unless the file holds it
// already. With `owner_only` the file is its owner's alone (mode 0600) from
// before its first byte. The failure, if any.
std::optional<std::string> write_text_if_changed(const std::filesystem::path& file, std::string_view text,
                                                 bool owner_only = false);
// Creates a folder and its parents; the failure, or the empty text.
std::string make_folders(const std::filesystem::path& folder);

// The prefix of work folder names in the dataset: ".add.<tag>.part". The
// leading dot hides them from the validator; the work name says whose they
// are (work_names.h).
inline constexpr std::string_view kWorkPrefix = ".add.";

// A folder of this run's own inside the dataset (so on its file system),
// its owner's alone, removed with everything in it when this goes. It holds
// `files()`, the conversions' work files, and a tree laid out as the
// dataset, into which the new subject, its new sessions and the new top
// files are staged. commit() moves them into the dataset: first it writes
// the list of moves (the journal), then moves each; a run killed after the
// journal is written is finished by the next run (finish_left_work), one
// killed before it is removed. So a session or subject appears whole, in
// one rename, or not at all.
class WorkFolder {
 public:
  explicit WorkFolder(const std::filesystem::path& dataset);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Empty when made, else why not.
  const std::string& error() const { return error_; }
  const std::filesystem::path& files() const { return files_; }
  // Puts a file into the staged tree: moves `file` there, copies it (a new
  // file, written now), or writes `text`. The failure, or the empty text.
  std::string take(const std::filesystem::path& file, const std::filesystem::path& relative);
  std::string copy(const std::filesystem::path& file, const std::filesystem::path& relative);
  std::string put(const std::filesystem::path& relative, std::string_view text);
  // The staged file or folder's host path.
  std::filesystem::path staged(const std::filesystem::path& relative) const { return tree_ / relative; }
  // Moves the staged `fresh` entries (folders or files none of which may
  // exist in the dataset yet), then puts the staged `replace` files in the
  // place of the dataset's. The failure's text.
  std::optional<std::string> commit(const std::vector<std::filesystem::path>& fresh,
                                    const std::vector<std::filesystem::path>& replace);

 private:
  std::filesystem::path dataset_;
  std::filesystem::path path_;
  std::filesystem::path files_;
  std::filesystem::path tree_;
  std::string error_;
};

// Finishes or removes what killed runs left in `dataset`: each work folder
// whose process is gone is finished when its journal was written, else
// removed, and work folders of earlier versions beside the dataset
// ("DIR.<tag>.part") are removed. Call it holding the dataset's lock. The
// failures, if any.
std::vector<std::string> finish_left_work(const std::filesystem::path& dataset);

}  // namespace talvo::dataset
