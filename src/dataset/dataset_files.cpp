/*
 * Reads and writes a dataset's text files and adds staged files to it through a journal. A
 * WorkFolder collects files under its tree; commit checks the new entries, syncs what is staged,
 * writes the list of moves and carries them out. finish_left_work runs the same moves for a folder
 * whose process is gone, so both depend on the journal's name, its line format and the folder name
 * "tree". Failures come back as text: some functions use empty text for success, others an empty
 * optional.
 */
#include "dataset/dataset_files.h"

#include <algorithm>
#include <cstdlib>

#include "platform/file_moves.h"
#include "platform/file_reader.h"
#include "platform/file_sync.h"
#include "platform/file_writer.h"
#include "platform/folders.h"
#include "platform/owner_access.h"
#include "platform/processes.h"
#include "platform/work_names.h"

namespace talvo::dataset {

namespace fs = std::filesystem;

// An empty file gives an empty string, a missing or unreadable one gives nothing;
// write_text_if_changed relies on the difference.
std::optional<std::string> read_text(const fs::path& file) {
  auto f = platform::FileReader::open(file);
  if (!f) return std::nullopt;
  auto bytes = f->read_all();
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

namespace {

// Empty cells are kept so that positions match the columns: "a\t\tb" gives "a", "" and "b".
std::vector<std::string> cells(std::string_view line) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t tab = line.find('\t', from);
    out.emplace_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> table_rows(std::string_view table) {
  std::vector<std::vector<std::string>> rows;
  // Starting at the first newline skips the header. In "a\tb\n1\t2\n" start goes from 3 to 4, end
  // is 7 and the row is "1", "2"; then 7 + 1 is not below the size 8, so the final newline opens
  // no further row.
  std::size_t start = table.find('\n');
  while (start != std::string_view::npos && start + 1 < table.size()) {
    ++start;
    std::size_t end = table.find('\n', start);
    rows.push_back(
        cells(table.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    start = end;
  }
  return rows;
}

std::vector<std::string> table_header(std::string_view table) {
  if (table.empty()) return {};
  return cells(table.substr(0, table.find('\n')));
}

namespace {

// Writes `text` to `file` (a new name) and closes it; with `owner_only` the
// file is restricted before its first byte.
std::string write_new_file(const fs::path& file, std::string_view text, bool owner_only = false,
                           bool durable = false) {
  platform::FileOpResult why;
  auto out = platform::FileWriter::create_host(file, platform::CreateMode::exclusive, &why);
  if (!out) return "cannot create " + file.string() + ": " + why.error;
  if (owner_only)
    if (auto r = platform::restrict_to_owner(file); !r)
      return "cannot make " + file.string() + " its owner's alone: " + r.error;
  auto r = out->write(text);
  if (r && durable) r = out->sync();
  // Closed even after a failed write, but the close's error counts only when there was none
  // before, so the first failure is reported.
  if (auto c = out->close(); r && !c) r = c;
  if (!r) return "cannot write " + file.string() + ": " + r.error;
  return {};
}

}  // namespace

std::optional<std::string> write_text_if_changed(const fs::path& file, std::string_view text,
                                                 bool owner_only) {
  if (read_text(file) == text) return std::nullopt;
  // The text is written and synced under the work name before it takes the file's place, so a stop
  // in between leaves the old file as it was.
  const fs::path work = platform::work_name_host(file);
  if (auto e = write_new_file(work, text, owner_only, true); !e.empty()) {
    platform::remove_host_file(work);
    return e;
  }
  if (auto r = platform::replace_host_file(work, file); !r) {
    platform::remove_host_file(work);
    return "cannot put " + file.string() + " in place: " + r.error;
  }
  return std::nullopt;
}

std::string make_folders(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return {};
  // Parents first, by recursion: with only a present, a/b/c makes a/b and then a/b/c. A root is
  // its own parent path, which ends the climb.
  if (folder.has_parent_path() && folder.parent_path() != folder)
    if (auto up = make_folders(folder.parent_path()); !up.empty()) return up;
  // A failed creation is accepted when the folder exists by now, as when another process made it
  // meanwhile.
  if (auto made = platform::make_host_folder(folder); !made && !fs::is_directory(folder, ec))
    return "cannot create " + folder.string() + ": " + made.error;
  return {};
}

// The name is built from the prefix without its last dot, since the work name adds its own before
// the tag. files_ and tree_ derive from path_, so path_ must stay declared before them. Failures
// are only recorded: look at error() before staging.
WorkFolder::WorkFolder(const fs::path& dataset)
    : dataset_(dataset),
      path_(platform::work_name_host(dataset / std::string(kWorkPrefix).substr(0, kWorkPrefix.size() - 1))),
      files_(path_ / "files"),
      tree_(path_ / "tree") {
  platform::remove_host_tree(path_);
  if (auto made = platform::make_host_folder(path_); !made) {
    error_ = "cannot create the work folder " + path_.string() + ": " + made.error;
    return;
  }
  // Restricted while still empty: nothing deciphered is ever readable by others.
  if (auto r = platform::restrict_to_owner(path_); !r) {
    error_ = "cannot make the work folder " + path_.string() + " its owner's alone: " + r.error;
    return;
  }
  for (const auto& f : {files_, tree_})
    if (auto made = platform::make_host_folder(f); !made) {
      error_ = "cannot create the work folder " + f.string() + ": " + made.error;
      return;
    }
}

// A killed process never gets here; its folder is left to finish_left_work.
WorkFolder::~WorkFolder() { platform::remove_host_tree(path_); }

// The work folder is this run's alone: its files are written and moved
// there without the work names and folder syncs that files in shared
// folders need.
std::string WorkFolder::take(const fs::path& file, const fs::path& relative) {
  const fs::path target = tree_ / relative;
  if (auto e = make_folders(target.parent_path()); !e.empty()) return e;
  if (auto r = platform::replace_host_file(file, target, false); !r)
    return "cannot move " + file.string() + " to " + target.string() + ": " + r.error;
  return {};
}

std::string WorkFolder::copy(const fs::path& file, const fs::path& relative) {
  const fs::path target = tree_ / relative;
  if (auto e = make_folders(target.parent_path()); !e.empty()) return e;
  auto in = platform::FileReader::open(file);
  if (!in) return "cannot open " + file.string();
  platform::FileOpResult why;
  auto out = platform::FileWriter::create_host(target, platform::CreateMode::exclusive, &why);
  if (!out) return "cannot create " + target.string() + ": " + why.error;
  const std::uint64_t size = in->size();
  for (std::uint64_t at = 0; at < size;) {
    // Pieces are at most 1 MiB: 2,500,000 bytes go as 1,048,576, 1,048,576 and 402,848. Shorter
    // pieces are fine, since the position advances by what was read, but an empty one would loop
    // forever and so is an error.
    const platform::Bytes piece = in->read_upto(at, 1u << 20);
    if (piece.empty()) return "cannot read " + file.string();
    if (auto r = out->write(platform::ByteSpan(piece.data(), piece.size())); !r)
      return "cannot write " + target.string() + ": " + r.error;
    at += piece.size();
  }
  if (auto c = out->close(); !c) return "cannot write " + target.string() + ": " + c.error;
  return {};
}

std::string WorkFolder::put(const fs::path& relative, std::string_view text) {
  const fs::path target = tree_ / relative;
  if (auto e = make_folders(target.parent_path()); !e.empty()) return e;
  // Not synced here: commit syncs the staged files together before it writes the journal.
  return write_new_file(target, text);
}

namespace {

constexpr std::string_view kJournal = "journal";

struct Move {
  bool replace = false;
  fs::path relative;
};

// One line per move, in running order: a new sub-01 and a replaced participants.tsv give
// "new\tsub-01\nreplace\tparticipants.tsv\n". Another run may read this, so parse_journal has to
// change along with it.
std::string journal_text(const std::vector<Move>& moves) {
  std::string out;
  for (const auto& m : moves) out += (m.replace ? "replace\t" : "new\t") + m.relative.generic_string() + '\n';
  return out;
}

// Only the first tab splits a line. One bad line rejects the whole journal instead of giving part
// of the moves; an empty text is a valid journal without moves.
std::optional<std::vector<Move>> parse_journal(std::string_view text) {
  std::vector<Move> moves;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // cut short: never the journal
    const std::string_view line = text.substr(at, end - at);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    const std::string_view what = line.substr(0, tab);
    if (what != "new" && what != "replace") return std::nullopt;
    moves.push_back({what == "replace", fs::path(std::string(line.substr(tab + 1)))});
    at = end + 1;
  }
  return moves;
}

// Does the moves whose staged entry is still in `tree` (a later run repeats
// what a killed one left undone). The failure's text.
std::optional<std::string> run_moves(const fs::path& tree, const fs::path& dataset,
                                     const std::vector<Move>& moves) {
  std::error_code ec;
  for (const auto& m : moves) {
    const fs::path from = tree / m.relative;
    const fs::path to = dataset / m.relative;
    if (!fs::exists(fs::symlink_status(from, ec))) continue;  // moved already
    const bool folder = fs::is_directory(fs::symlink_status(from, ec));
    platform::FileOpResult r;
    if (m.replace)
      r = platform::replace_host_file(from, to, false);
    else if (folder)
      r = platform::move_new_folder_host(from, to);
    else
      r = platform::move_new_host(from, to, false);
    if (!r) return "cannot move " + to.string() + " into place: " + r.error;
    platform::inherit_access(to);  // made in the work folder, which is its owner's alone
  }
  platform::sync_host_folder(dataset);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WorkFolder::commit(const std::vector<fs::path>& fresh,
                                              const std::vector<fs::path>& replace) {
  if (!error_.empty()) return error_;
  std::error_code ec;
  std::vector<Move> moves;
  // The new entries are all checked before anything is written, so a refusal leaves the dataset
  // untouched.
  for (const auto& f : fresh) {
    if (fs::exists(fs::symlink_status(dataset_ / f, ec))) return (dataset_ / f).string() + " exists already";
    // For "sub-01" the parent path is empty and the dataset itself is tested. For "sub-01/ses-01"
    // sub-01 must be in the dataset already, so a new subject is listed as its top folder, not by
    // its sessions.
    if (!fs::is_directory(dataset_ / f.parent_path(), ec))
      return "no folder " + (dataset_ / f.parent_path()).string() + " for " + f.generic_string();
    moves.push_back({false, f});
  }
  // Replacements come last, here and in the journal, so they take their place only after the new
  // entries have.
  for (const auto& r : replace) moves.push_back({true, r});
  // Everything staged durable first, then the journal: from here on, the
  // moves happen, if not by this run then by the next.
  if (auto s = platform::sync_host_file_system(path_); !s) return "cannot sync the work folder: " + s.error;
  const fs::path journal = path_ / std::string(kJournal);
  // Written under another name first, so that a file called journal is whole. finish_left_work
  // looks only for that name and ignores the .part file.
  fs::path journal_work = journal;
  journal_work += ".part";
  if (auto e = write_new_file(journal_work, journal_text(moves), false, true); !e.empty()) return e;
  if (auto r = platform::replace_host_file(journal_work, journal); !r)
    return "cannot write the journal " + journal.string() + ": " + r.error;
  if (auto failure = run_moves(tree_, dataset_, moves)) return failure;
  // Done: without its journal, what is left is only work to be removed.
  platform::remove_host_file(journal);
  return std::nullopt;
}

namespace {

// The process id in a work name's tag ("<id>-<8 hex digits>"), if it has one.
std::optional<unsigned long> tag_process(std::string_view tag) {
  // In "4242-0a1b2c3d" the dash is at 4 and the size is 13, which is 4 + 9: the dash and eight hex
  // digits. Upper-case hex is not accepted.
  const std::size_t dash = tag.find('-');
  if (dash == 0 || dash == std::string_view::npos || tag.size() != dash + 9) return std::nullopt;
  const std::string digits(tag.substr(0, dash));
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  if (tag.substr(dash + 1).find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  return std::strtoul(digits.c_str(), nullptr, 10);
}

// Whether `name` is "<prefix><tag>.part" (any prefix ending in "." when
// `prefix` is empty) and the tag's process is gone.
bool left_by_gone_process(const std::string& name, std::string_view prefix) {
  // Where the tag ends; the min keeps a name shorter than the suffix from wrapping below zero.
  // ".add.4242-0a1b2c3d.part" has 23 characters, so end is 18, and after the 5 of the prefix the
  // tag is 13 long.
  const std::size_t end = name.size() - std::min(name.size(), platform::kWorkSuffix.size());
  if (!name.ends_with(platform::kWorkSuffix) || end <= prefix.size() || name.rfind(prefix, 0) != 0)
    return false;
  // Without a prefix the tag starts after the last dot before the suffix. With no such dot, npos +
  // 1 wraps to 0, rejected next.
  const std::size_t from = prefix.empty() ? name.rfind('.', end - 1) + 1 : prefix.size();
  if (from == 0 || from >= end) return false;
  const auto id = tag_process(std::string_view(name).substr(from, end - from));
  return id && *id != platform::process_id() && !platform::process_alive(*id);
}

}  // namespace

std::vector<std::string> finish_left_work(const fs::path& dataset) {
  std::vector<std::string> failures;
  std::error_code ec;
  // Collected first and handled after the loop: finishing moves entries into this same folder, and
  // whether a running directory iterator shows them is unspecified.
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dataset, ec)) {
    const std::string name = e.path().filename().string();
    if (left_by_gone_process(name, kWorkPrefix))
      left.push_back(e.path());
    else if (!e.is_directory() && left_by_gone_process(name, ""))  // a top file's work name
      platform::remove_host_file(e.path());
  }
  std::sort(left.begin(), left.end());
  for (const auto& work : left) {
    // A folder without a journal had not begun its moves, or had done them all, so it goes
    // straight to removal.
    if (auto journal = read_text(work / std::string(kJournal))) {
      const auto moves = parse_journal(*journal);
      if (!moves) {
        failures.push_back("the journal " + (work / std::string(kJournal)).string() + " cannot be read");
        // Skips the removal below, here and after failed moves, because the folder may still hold
        // staged files.
        continue;
      }
      if (auto failure = run_moves(work / "tree", dataset, *moves)) {
        failures.push_back("cannot finish what a stopped run left in " + work.string() + ": " + *failure);
        continue;
      }
    }
    if (auto r = platform::remove_host_tree(work); !r)
      failures.push_back("cannot remove " + work.string() + ": " + r.error);
  }
  // Earlier versions staged beside the dataset: DIR.<tag>.part.
  const fs::path parent = dataset.parent_path();
  // For a dataset folder named study this is "study.", which matches "study.4242-0a1b2c3d.part".
  const std::string beside = dataset.filename().string() + ".";
  for (const auto& e : fs::directory_iterator(parent, ec))
    if (left_by_gone_process(e.path().filename().string(), beside) && e.is_directory())
      if (auto r = platform::remove_host_tree(e.path()); !r)
        failures.push_back("cannot remove " + e.path().string() + ": " + r.error);
  return failures;
}

}  // namespace talvo::dataset
