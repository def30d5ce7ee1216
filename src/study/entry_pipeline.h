#pragma once
// Makes archive entries ahead of the thread that writes them (or, for the
// readers, deciphers them ahead of the thread that checks or extracts them):
// worker threads take the entries in order, as far as a memory budget allows,
// and the writer waits for each entry in turn. Entries reach the writer in their order
// whatever the order in which they are finished.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "study/deflated.h"

namespace talvo::study {

struct MadeEntry {
  std::optional<Deflated> data;  // the writer's entries: nothing on failure
  std::string error;             // why, on failure
  int cipher_code = 0;           // the cipher's code when that is what failed
  platform::Bytes bytes;         // the readers' entries: the deciphered bytes
};

struct EntryJob {
  // Bytes the maker may hold at once while it runs (counted against the budget).
  std::uint64_t cost = 0;
  // Runs on a worker thread.
  std::function<MadeEntry()> make;
};

class EntryPipeline {
 public:
  // Starts `workers` threads (at least one) over `jobs`; at most `budget`
  // bytes of work are held at once, except that one job always may run.
  EntryPipeline(std::vector<EntryJob> jobs, unsigned workers, std::uint64_t budget);
  ~EntryPipeline();  // stops the workers and waits for them
  EntryPipeline(const EntryPipeline&) = delete;
  EntryPipeline& operator=(const EntryPipeline&) = delete;

  // Waits for job `index` and gives its result; it stays valid until
  // release(index).
  const MadeEntry& wait(std::size_t index);
  // The writer is done with job `index`: its bytes leave the budget. Gives
  // the entry back (nothing when it was not made), so that its buffers can
  // serve another job.
  std::optional<MadeEntry> release(std::size_t index);

 private:
  struct Slot {
    std::optional<MadeEntry> made;
    std::uint64_t held = 0;  // bytes counted against the budget
    bool released = false;
  };

  void work();

  std::vector<EntryJob> jobs_;
  std::vector<Slot> slots_;
  std::uint64_t budget_ = 0;
  std::uint64_t held_ = 0;
  std::size_t next_ = 0;  // the next job to start
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::jthread> threads_;
};

}  // namespace talvo::study
