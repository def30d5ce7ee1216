#pragma once
// Diagnostic lines of the SUM readers: written only when the caller's level
// reaches the line's level, items separated by one blank.
#include <cstdint>
#include <iostream>
#include <sstream>
#include <string>

namespace talvo::sum {

// A position written in lower-case hexadecimal without a prefix.
struct Hex {
  std::uint64_t value;
};

inline std::ostream& operator<<(std::ostream& os, Hex h) {
  std::ios::fmtflags f = os.flags();
  os << std::hex << std::nouppercase << h.value;
  os.flags(f);
  return os;
}

class Diag {
 public:
  explicit Diag(int prt, std::ostream& out = std::cout) : prt_(prt), out_(out) {}

  int level() const { return prt_; }
  bool on(int level) const { return prt_ != 0 && prt_ >= level; }

  template <typename First, typename... Rest>
  void line(int level, const First& first, const Rest&... rest) const {
    if (!on(level)) return;
    std::ostringstream s;
    s << first;
    ((s << ' ' << rest), ...);
    s << '\n';
    out_ << s.str();
  }

 private:
  int prt_;
  std::ostream& out_;
};

}  // namespace talvo::sum
