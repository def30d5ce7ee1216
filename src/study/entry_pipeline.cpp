#include "study/entry_pipeline.h"

#include <exception>
#include <new>

namespace talvo::study {

EntryPipeline::EntryPipeline(std::vector<EntryJob> jobs, unsigned workers, std::uint64_t budget)
    : jobs_(std::move(jobs)), slots_(jobs_.size()), budget_(budget) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

EntryPipeline::~EntryPipeline() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  threads_.clear();  // joins
}

void EntryPipeline::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The next job starts when its cost fits the budget, or when nothing else
    // is held at all (a job larger than the budget still runs, alone).
    changed_.wait(lock, [this] {
      return stop_ || next_ == jobs_.size() || held_ + jobs_[next_].cost <= budget_ || held_ == 0;
    });
    if (stop_ || next_ == jobs_.size()) return;
    const std::size_t index = next_++;
    const std::uint64_t cost = jobs_[index].cost;
    held_ += cost;
    lock.unlock();
    // A maker that throws (memory running out, say) fails its entry alone:
    // nothing may escape a worker thread.
    MadeEntry made;
    try {
      made = jobs_[index].make();
    } catch (const std::bad_alloc&) {
      made = MadeEntry{};
      made.error = "not enough memory";
    } catch (const std::exception& e) {
      made = MadeEntry{};
      made.error = e.what();
    }
    jobs_[index].make = nullptr;  // drops whatever the maker captured
    lock.lock();
    Slot& slot = slots_[index];
    // From now on the entry holds only its deflated bytes.
    const std::uint64_t kept = (made.data ? made.data->data.capacity() : 0) + made.bytes.capacity();
    held_ -= cost;
    if (!slot.released) {
      slot.held = kept;
      held_ += kept;
    }
    slot.made = std::move(made);
    changed_.notify_all();
  }
}

const MadeEntry& EntryPipeline::wait(std::size_t index) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return slots_[index].made.has_value(); });
  return *slots_[index].made;
}

std::optional<MadeEntry> EntryPipeline::release(std::size_t index) {
  std::optional<MadeEntry> gone;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[index];
    if (slot.released) return gone;
    slot.released = true;
    held_ -= slot.held;
    slot.held = 0;
    gone = std::move(slot.made);
    slot.made.reset();
  }
  changed_.notify_all();
  // The caller frees the bytes, outside the lock.
  return gone;
}

}  // namespace talvo::study
