#include "analysis/timed_texts.h"

namespace talvo::analysis {

void TimedTexts::add(std::int64_t time, std::string_view text) {
  // A control entry's text holds at most 64 kB (its length is 16 bits), so
  // 24 bits hold any text made of one; 40 bits address a terabyte of texts.
  text = text.substr(0, (std::size_t{1} << 24) - 1);
  items_.push_back({time, texts_.size(), text.size()});
  texts_ += text;
}

}  // namespace talvo::analysis
