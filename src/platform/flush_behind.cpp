/*
 * Keeps one worker thread asleep on a condition variable until a flag is raised under the mutex;
 * several asks made during one flush merge into a single further flush.
 */
#include "platform/flush_behind.h"

#include <utility>

namespace talvo::platform {

FlushBehind::FlushBehind(std::function<int()> flush) : flush_(std::move(flush)), thread_([this] { run(); }) {}

FlushBehind::~FlushBehind() { (void)stop(); }

void FlushBehind::ask() {
  {
    std::lock_guard lock(mutex_);
    asked_ = true;
  }
  changed_.notify_all();
}

int FlushBehind::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  return error_;
}

void FlushBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stop_ || asked_; });
    if (stop_) return;
    asked_ = false;
    // Released while flushing, so that ask() can return without waiting for the disk.
    lock.unlock();
    const int error = flush_();
    lock.lock();
    if (error && !error_) error_ = error;
  }
}

}  // namespace talvo::platform
