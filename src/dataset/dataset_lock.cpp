#include "dataset/dataset_lock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "core/text.h"
#include "dataset/dataset_files.h"
#include "platform/file_moves.h"
#include "platform/file_writer.h"
#include "platform/processes.h"
#include "platform/work_names.h"

namespace talvo::dataset {

namespace fs = std::filesystem;

namespace {

std::string now_text() {
  const std::time_t t = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

struct Holder {
  unsigned long process = 0;
  std::string host;
  std::string start;
};

std::optional<Holder> read_holder(const fs::path& file) {
  const auto text = read_text(file);
  if (!text) return std::nullopt;
  Holder h;
  for (const auto& row : table_rows("\n" + *text)) {
    if (row.size() != 2) continue;
    if (row[0] == "process") h.process = std::strtoul(row[1].c_str(), nullptr, 10);
    if (row[0] == "host") h.host = row[1];
    if (row[0] == "start") h.start = row[1];
  }
  return h;
}

std::string holder_text(const Holder& h) {
  return "process " + std::to_string(h.process) + " on " + h.host + " (since " + h.start + ")";
}

// Creates the lock whole: written under a work name, then given the lock's
// name, which fails when the name is taken. EEXIST, 0, or another errno.
// A work name of this attempt's own beside the lock: two runs of one
// process share its tag.
fs::path own_name(const fs::path& lock, std::string_view what) {
  static std::atomic<unsigned> attempts{0};
  fs::path name = lock;
  name += concat(".", what, std::to_string(++attempts));
  return platform::work_name_host(name);
}

int create_lock(const fs::path& lock) {
  const fs::path work = own_name(lock, "new");
  {
    platform::FileOpResult why;
    auto out = platform::FileWriter::create_host(work, platform::CreateMode::truncate, &why);
    if (!out) return why.code ? why.code : EIO;
    auto r = out->write("process\t" + std::to_string(platform::process_id()) + "\nhost\t" +
                        platform::host_name() + "\nstart\t" + now_text() + "\n");
    if (auto c = out->close(); r && !c) r = c;
    if (!r) {
      platform::remove_host_file(work);
      return r.code ? r.code : EIO;
    }
  }
  const auto moved = platform::move_new_host(work, lock, false);
  if (!moved) platform::remove_host_file(work);
  return moved ? 0 : (moved.code ? moved.code : EIO);
}

// Takes a lock whose holder is gone out of the way: moved to a name of this
// run's own first, so that of two runs that found it stale only one removes
// it; one that changed meanwhile is put back.
void clear_stale(const fs::path& lock, const std::string& seen) {
  const fs::path aside = own_name(lock, "stale");
  if (!platform::replace_host_file(lock, aside, false)) return;
  if (read_text(aside) == seen)
    platform::remove_host_file(aside);
  else if (!platform::move_new_host(aside, lock, false))
    platform::remove_host_file(aside);  // a newer lock is in place already
}

}  // namespace

std::optional<DatasetLock> DatasetLock::take(const fs::path& dataset, bool wait, std::ostream& messages,
                                             std::string& error) {
  const fs::path lock = dataset / std::string(kLockFile);
  bool said = false;
  const auto began = std::chrono::steady_clock::now();
  for (;;) {
    const int made = create_lock(lock);
    if (made == 0) return DatasetLock(lock);
    if (made != EEXIST) {
      error = "cannot create the lock " + lock.string() + ": " + std::strerror(made);
      return std::nullopt;
    }
    const auto text = read_text(lock);
    const auto holder = read_holder(lock);
    if (text && holder && holder->process != 0 && holder->host == platform::host_name() &&
        !platform::process_alive(holder->process)) {
      messages << lock.string() << ": taking over the lock of " << holder_text(*holder) << ", which is gone"
               << std::endl;
      clear_stale(lock, *text);
      continue;
    }
    // A lock cut short by a kill between its creation and its move cannot
    // happen (it appears whole); one that cannot be read is someone's still.
    const std::string who = holder ? holder_text(*holder) : "another run";
    if (!wait) {
      error = dataset.string() + " is being written by " + who + "; try again when it is done";
      return std::nullopt;
    }
    if (!said) {
      messages << dataset.string() << " is being written by " << who
               << "; waiting until it is done (--no-wait: stop instead)" << std::endl;
      said = true;
    }
    const auto waited = std::chrono::steady_clock::now() - began;
    std::this_thread::sleep_for(waited < std::chrono::seconds(2) ? std::chrono::milliseconds(50)
                                                                 : std::chrono::milliseconds(500));
  }
}

DatasetLock::~DatasetLock() {
  if (!file_.empty()) platform::remove_host_file(file_);
}

}  // namespace talvo::dataset
