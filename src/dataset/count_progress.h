#pragma once
// The progress line of the study team's long runs on standard error:
// "i/n files, about m:ss left" after each item (the noun is the caller's).
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

namespace talvo::dataset {

class CountProgress {
 public:
  CountProgress(std::ostream& out, std::size_t total, std::string noun)
      : out_(out), total_(total), noun_(std::move(noun)) {}
  // One more done: prints its line.
  void done();
  // `items` fewer to do (they will not be done).
  void skip(std::size_t items);

 private:
  std::ostream& out_;
  std::size_t total_;
  std::string noun_;
  std::size_t done_ = 0;
  std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
};

}  // namespace talvo::dataset
