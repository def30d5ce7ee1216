#include "dataset/dataset_files.h"

#include <algorithm>
#include <set>

#include "platform/file_moves.h"
#include "platform/file_reader.h"
#include "platform/file_set.h"
#include "platform/file_sync.h"
#include "platform/folders.h"

namespace talvo::dataset {

namespace fs = std::filesystem;

std::optional<std::string> read_text(const fs::path& file) {
  auto f = platform::FileReader::open(file);
  if (!f) return std::nullopt;
  auto bytes = f->read_all();
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::vector<std::vector<std::string>> table_rows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  std::size_t start = table.find('\n');
  while (start != std::string_view::npos && start + 1 < table.size()) {
    ++start;
    std::size_t end = table.find('\n', start);
    std::string_view line =
        table.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::vector<std::string> cells;
    std::size_t from = 0;
    while (true) {
      const std::size_t tab = line.find('\t', from);
      cells.emplace_back(
          line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
      if (tab == std::string_view::npos) break;
      from = tab + 1;
    }
    rows.push_back(std::move(cells));
    start = end;
  }
  return rows;
}

namespace {

std::optional<std::string> write_new(const fs::path& file, std::string_view text, bool replace) {
  const auto placed =
      platform::place_file({file, platform::bytes_fill(platform::as_bytes(text)), file.string()},
                           {.existing = replace ? platform::Existing::replace : platform::Existing::refuse});
  if (!placed) return placed.error;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> write_text_if_changed(const fs::path& file, std::string_view text) {
  if (read_text(file) == text) return std::nullopt;
  return write_new(file, text, true);
}

std::string make_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto up = make_folders(folder.parent_path()); !up.empty()) return up;
  if (auto made = platform::make_host_folder(folder); !made && !fs::is_directory(folder, ec))
    return "cannot create " + folder.string() + ": " + made.error;
  return {};
}

WorkFolder::WorkFolder(fs::path path) : path_(std::move(path)), tree_(path_ / "tree") {
  std::error_code ec;
  fs::remove_all(path_, ec);
  made_ = make_folders(tree_).empty();
}

WorkFolder::~WorkFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The work folder is this run's alone: its files are written and moved
// there without the work names and folder syncs that files in shared
// folders need.
bool WorkFolder::take(const fs::path& file, const fs::path& relative) {
  const fs::path target = tree_ / relative;
  std::error_code ec;
  if (!make_folders(target.parent_path()).empty()) return false;
  fs::rename(file, target, ec);
  return !ec;
}

bool WorkFolder::put(const fs::path& relative, std::string_view text) {
  const fs::path target = tree_ / relative;
  if (!make_folders(target.parent_path()).empty()) return false;
  auto out = platform::FileWriter::create_host(target, platform::CreateMode::exclusive);
  if (!out) return false;
  auto r = out->write(text);
  if (auto c = out->close(); r && !c) r = c;
  return static_cast<bool>(r);
}

std::optional<std::string> WorkFolder::commit(const fs::path& dir,
                                              const std::vector<std::pair<fs::path, std::string>>& replace) {
  std::error_code ec;
  std::vector<fs::path> staged;
  for (auto it = fs::recursive_directory_iterator(tree_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) staged.push_back(it->path().lexically_relative(tree_));
  if (ec) return "cannot list the work folder " + tree_.string();
  std::sort(staged.begin(), staged.end());
  for (const auto& rel : staged)
    if (fs::exists(fs::symlink_status(dir / rel, ec))) return (dir / rel).string() + " exists already";

  // What was put into the dataset, taken out again on failure.
  std::vector<fs::path> moved;
  std::vector<fs::path> folders;
  std::vector<std::pair<fs::path, std::optional<std::string>>> replaced;
  const auto undo = [&](std::string why) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) platform::remove_host_file(*it);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) fs::remove(*it, ec);
    for (const auto& [file, old] : replaced) {
      if (old)
        write_new(file, *old, true);
      else
        platform::remove_host_file(file);
    }
    return std::optional<std::string>(std::move(why));
  };
  for (const auto& rel : staged) {
    const fs::path target = dir / rel;
    std::vector<fs::path> missing;
    for (fs::path p = target.parent_path(); p != dir && !fs::exists(p, ec); p = p.parent_path())
      missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (auto made = platform::make_host_folder(*it); !made)
        return undo("cannot create " + it->string() + ": " + made.error);
      folders.push_back(*it);
    }
    // Each folder is synced once, after all moves.
    if (auto r = platform::move_new_host(tree_ / rel, target, false); !r)
      return undo("cannot move " + target.string() + " into place: " + r.error);
    moved.push_back(target);
  }
  std::set<fs::path> synced;
  for (const auto& target : moved)
    if (synced.insert(target.parent_path()).second) platform::sync_host_folder(target.parent_path());
  for (const auto& [rel, text] : replace) {
    const fs::path target = dir / rel;
    auto old = read_text(target);
    if (auto failure = write_new(target, text, true)) return undo(*failure);
    replaced.emplace_back(target, std::move(old));
  }
  return std::nullopt;
}

}  // namespace talvo::dataset
