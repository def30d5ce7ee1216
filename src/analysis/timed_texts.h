#pragma once
// Texts at times, kept in one buffer: a recording may hold a million control
// entries, and a string object each would cost several times their bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::analysis {

class TimedTexts {
 public:
  void add(std::int64_t time, std::string_view text);
  std::size_t size() const { return items_.size(); }
  std::int64_t time(std::size_t i) const { return items_[i].time; }
  std::string_view text(std::size_t i) const {
    return std::string_view(texts_).substr(items_[i].at, items_[i].size);
  }

 private:
  struct Item {
    std::int64_t time;
    std::uint64_t at : 40;  // in texts_
    std::uint64_t size : 24;
  };
  std::string texts_;
  std::vector<Item> items_;
};

}  // namespace talvo::analysis
