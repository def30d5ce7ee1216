#include "platform/file_set.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/file_moves.h"
#include "platform/file_sync.h"
#include "platform/file_writer.h"
#include "platform/flush_behind.h"
#include "platform/host_names.h"
#include "platform/links.h"
#include "platform/paths.h"
#include "platform/work_names.h"

namespace talvo::platform {

namespace {

#ifdef _WIN32
// A volume can be flushed only with administrator rights (see
// sync_file_system): each file is flushed and each move written through.
constexpr bool kFlushEachFile = true;
#else
constexpr bool kFlushEachFile = false;
#endif

std::string shown_name(const NewFile& f) { return f.shown.empty() ? bytes_from_path(f.target) : f.shown; }

PlacedFile failure(WriteStage stage, std::string text, const FileOpResult& why) {
  return {stage, std::move(text) + ": " + why.error, why.code};
}

// A name held by something other than a regular file: a folder, a device, a
// FIFO, a link (never followed: a move would replace the link itself, not
// what it names). Such a target is never replaced.
bool held_by_other_than_a_file(const std::filesystem::path& target) {
  std::error_code ec;
  const auto st = std::filesystem::symlink_status(target, ec);
  // On Windows the status follows a reparse point: asked apart.
  return !ec && std::filesystem::exists(st) &&
         (!std::filesystem::is_regular_file(st) || is_host_link(target));
}

PlacedFile not_a_file(const NewFile& f) {
  return {WriteStage::replace, "cannot put " + shown_name(f) + " in place: it is not a regular file", EEXIST};
}

// Work files not (yet) given their names; removed on the way out unless
// placed or kept.
struct WorkFiles {
  std::vector<std::filesystem::path> paths;
  void drop(std::size_t i) {
    if (!paths[i].empty()) remove_host_file(paths[i]);
    paths[i].clear();
  }
  ~WorkFiles() {
    for (std::size_t i = 0; i < paths.size(); ++i) drop(i);
  }
};

}  // namespace

std::function<FileOpResult(FileWriter&)> stream_fill(std::function<void(std::ostream&)> fill) {
  return [fill = std::move(fill)](FileWriter& file) {
    WriterStream out(file);
    fill(out);
    return out.finish();
  };
}

std::function<FileOpResult(FileWriter&)> bytes_fill(ByteSpan bytes) {
  return [bytes](FileWriter& file) { return file.write(bytes); };
}

NewFile suite_file(std::string_view suite_path, std::function<void(std::ostream&)> fill) {
  return {host_path(suite_path), stream_fill(std::move(fill)), std::string(suite_path)};
}

bool PlaceResult::ok() const {
  for (const auto& f : files)
    if (!f) return false;
  return true;
}

const PlacedFile& PlaceResult::first_failure() const {
  for (const auto& f : files)
    if (!f) return f;
  static const PlacedFile none;
  return none;
}

PlaceResult place_files(std::vector<NewFile> files, const PlaceOptions& options) {
  const std::size_t n = files.size();
  const bool each =
      options.durability == Durability::each || (options.durability == Durability::once && kFlushEachFile);
  PlaceResult result;
  result.files.resize(n);
  WorkFiles work;
  work.paths.resize(n);
  // With all_or_none, one failure fails every file.
  const auto fail_all = [&](const PlacedFile& why) {
    for (auto& f : result.files) f = why;
  };

  // 1. Every file written whole under its work name. With one sync of the
  // file system at the end, a large set is synced behind the writing too:
  // each stretch while the files after it are written (the last stretch is
  // the final sync's, which a sync just before it would only delay).
  std::vector<std::size_t> written;
  std::unique_ptr<FlushBehind> behind;
  std::uint64_t unflushed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::filesystem::path path = work_name_host(files[i].target);
    if (unflushed >= FileWriter::kFlushBehindEvery) {
      unflushed = 0;
      if (!behind)
        behind = std::make_unique<FlushBehind>([folder = path.parent_path()] {
          const auto synced = sync_host_file_system(folder);
          return synced ? 0 : (synced.code ? synced.code : EIO);
        });
      behind->ask();
    }
    FileOpResult why;
    // Exclusive: a work name is this process's alone, and nothing planted
    // there (a link, say) is written through.
    auto file = FileWriter::create_host(path, CreateMode::exclusive, &why);
    if (!file) {
      result.files[i] = failure(WriteStage::create, "cannot create " + shown_name(files[i]), why);
      if (options.all_or_none) {
        fail_all(result.files[i]);
        return result;
      }
      continue;
    }
    work.paths[i] = path;
    FileOpResult done = files[i].fill(*file);
    if (done && each) done = file->sync();
    // One sync of the file system follows: its writing starts now.
    if (done && !each && options.durability == Durability::once) {
      file->start_writeback();
      unflushed += file->tell().value_or(0);
    }
    if (auto closed = file->close(); done && !closed) done = closed;
    if (!done) {
      work.drop(i);
      result.files[i] = failure(WriteStage::write, "cannot write " + shown_name(files[i]), done);
      if (options.all_or_none) {
        fail_all(result.files[i]);
        return result;
      }
      continue;
    }
    written.push_back(i);
  }
  const int failed_behind = behind ? behind->stop() : 0;
  if (written.empty()) return result;

  // 2. All of them durable before any takes its name.
  if (options.durability == Durability::once) {
    auto synced = sync_host_file_system(work.paths[written.front()]);
    // The system tells a device's error to one sync only: one behind counts.
    if (synced && failed_behind) synced = {false, std::strerror(failed_behind), failed_behind};
    if (!synced) {
      for (std::size_t i : written)
        result.files[i] = failure(WriteStage::write, "cannot write " + shown_name(files[i]), synced);
      return result;
    }
  }

  // 3. Each moved to its name, never in the place of something that is not a
  // regular file; with all_or_none, no file moves when one such target is
  // among them. For all_or_none, an old file is set aside until every new
  // one is in place.
  if (options.all_or_none) {
    for (std::size_t i : written)
      if (held_by_other_than_a_file(files[i].target)) {
        fail_all(not_a_file(files[i]));
        return result;
      }
  }
  std::vector<std::filesystem::path> kept(n);
  std::vector<bool> linked(n);  // kept under a second name, still under its own
  std::vector<std::size_t> placed;
  const bool durable_move = each;
  for (std::size_t i : written) {
    const std::filesystem::path& target = files[i].target;
    if (held_by_other_than_a_file(target)) {
      result.files[i] = not_a_file(files[i]);
      if (options.keep_unplaced) work.paths[i].clear();
      if (options.all_or_none) break;
      continue;
    }
    std::error_code ec;
    if (options.all_or_none && options.existing == Existing::replace &&
        std::filesystem::is_regular_file(target, ec)) {
      std::filesystem::path old = target;
      old += ".old";
      old = work_name_host(old);
      // A second name keeps the old file while the target itself is never
      // missing; where the file system has no hard links (an SMB share
      // through smbnetfs), the old file moves aside instead.
      auto aside = hard_link_host(target, old);
      linked[i] = static_cast<bool>(aside);
      if (!aside && (aside.code == EPERM || aside.code == EOPNOTSUPP || aside.code == ENOSYS))
        aside = replace_host_file(target, old, false);
      if (!aside) {
        result.files[i] =
            failure(WriteStage::replace, "cannot set the old " + shown_name(files[i]) + " aside", aside);
        break;
      }
      kept[i] = old;
    }
    const auto moved = options.existing == Existing::replace
                           ? replace_host_file(work.paths[i], target, durable_move)
                           : move_new_host(work.paths[i], target, durable_move);
    if (!moved) {
      result.files[i] =
          failure(WriteStage::replace, "cannot put " + shown_name(files[i]) + " in place", moved);
      if (!kept[i].empty()) {
        if (linked[i])
          remove_host_file(kept[i]);  // the target is still the old file
        else
          replace_host_file(kept[i], target, false);
      }
      kept[i].clear();
      if (options.keep_unplaced) work.paths[i].clear();
      if (options.all_or_none) break;
      continue;
    }
    work.paths[i].clear();
    placed.push_back(i);
  }

  if (options.all_or_none && placed.size() < written.size()) {
    // Back to how it was: the old files returned, the new ones gone.
    for (std::size_t i : placed) {
      if (kept[i].empty())
        remove_host_file(files[i].target);
      else
        replace_host_file(kept[i], files[i].target, false);
    }
    const PlacedFile why = result.first_failure();
    fail_all(why);
    return result;
  }
  for (const auto& old : kept)
    if (!old.empty()) remove_host_file(old);
  // The moves made durable now rather than at the system's next flush; best
  // effort, as the folder sync after a single move.
  if (options.durability == Durability::once && !placed.empty())
    sync_host_file_system(files[placed.front()].target, true);
  return result;
}

PlacedFile place_file(NewFile file, const PlaceOptions& options) {
  std::vector<NewFile> one;
  one.push_back(std::move(file));
  return place_files(std::move(one), options).files.front();
}

}  // namespace talvo::platform
