#pragma once
// A source over bytes whose reads fail with an input/output error from a
// given offset on, so the io-error paths can be seen.
#include "formats/sum/source.h"

namespace talvo::sum::test {

class FailingSource final : public Source {
 public:
  FailingSource(platform::ByteSpan bytes, std::uint64_t fail_from) : mem_(bytes), fail_from_(fail_from) {}
  std::uint64_t size() const override { return mem_.size(); }
  platform::ReadStatus read(std::uint64_t offset, std::size_t n, platform::Bytes& out) const override {
    if (offset + n > fail_from_) {
      out.clear();
      return platform::ReadStatus::io_error;
    }
    return mem_.read(offset, n, out);
  }

 private:
  MemorySource mem_;
  std::uint64_t fail_from_;
};

}  // namespace talvo::sum::test
