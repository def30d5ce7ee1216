#pragma once
// Flushing behind the writing: a flush (of a file's data, of a file system)
// run on a thread of its own when asked, while more is written, so that the
// flush that must be waited for at the end has only the last stretch left.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace talvo::platform {

class FlushBehind {
 public:
  // `flush` returns 0, or the errno value of its failure.
  explicit FlushBehind(std::function<int()> flush);
  ~FlushBehind();  // as stop()
  FlushBehind(const FlushBehind&) = delete;
  FlushBehind& operator=(const FlushBehind&) = delete;

  // A flush of what is written so far; asked while one is under way, one
  // more after it.
  void ask();
  // Waits for the flush under way (one only asked for is dropped: the
  // caller's own flush follows) and stops the thread; the first failure's
  // errno value, or 0. The caller reports it: the system tells a device's
  // error to one flush only.
  int stop();

 private:
  void run();

  std::function<int()> flush_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false, stop_ = false;
  int error_ = 0;
  std::thread thread_;  // last: started once the rest is made
};

}  // namespace talvo::platform
