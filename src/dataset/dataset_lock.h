#pragma once
// One run at a time writes a dataset. The lock is the file ".lock" in the
// dataset folder, created exclusively (its content whole, under a work name
// first) and holding who took it: process id, machine and start. A run that
// finds it waits, or stops; a lock of a process that is gone from this
// machine is taken over. The lock goes when its holder does.
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace talvo::dataset {

inline constexpr std::string_view kLockFile = ".lock";

class DatasetLock {
 public:
  // Takes the lock of `dataset` (which exists). When another run holds it:
  // with `wait`, says so once on `messages` and waits until it is free;
  // without, gives nothing and the holder in `error`.
  static std::optional<DatasetLock> take(const std::filesystem::path& dataset, bool wait,
                                         std::ostream& messages, std::string& error);
  DatasetLock(DatasetLock&& other) noexcept : file_(std::move(other.file_)) { other.file_.clear(); }
  DatasetLock& operator=(DatasetLock&&) = delete;
  DatasetLock(const DatasetLock&) = delete;
  DatasetLock& operator=(const DatasetLock&) = delete;
  ~DatasetLock();

 private:
  explicit DatasetLock(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
};

}  // namespace talvo::dataset
