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
// Writes `text` (under a work name, then in place) unless the file holds it
// already. The failure, if any.
std::optional<std::string> write_text_if_changed(const std::filesystem::path& file, std::string_view text);
// Creates a folder and its parents; the failure, or the empty text.
std::string make_folders(const std::filesystem::path& folder);

// A folder of its own beside the dataset, removed with everything in it
// when this goes.
class WorkFolder {
 public:
  explicit WorkFolder(std::filesystem::path path);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }
  // Puts a file into the staged tree: moves `file` there, or writes `text`.
  bool take(const std::filesystem::path& file, const std::filesystem::path& relative);
  bool put(const std::filesystem::path& relative, std::string_view text);
  // Moves every staged file into `dir` (none may exist there yet), then
  // writes the `replace` texts there. On failure whatever was moved or
  // written is taken out again; the failure's text.
  std::optional<std::string> commit(
      const std::filesystem::path& dir,
      const std::vector<std::pair<std::filesystem::path, std::string>>& replace);

 private:
  std::filesystem::path path_;
  std::filesystem::path tree_;
  bool made_ = false;
};

}  // namespace talvo::dataset
