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
    if (on(level)) write(first, rest...);
  }
  // A line written at every level other than 0, negative ones included.
  template <typename First, typename... Rest>
  void line_unless_silent(const First& first, const Rest&... rest) const {
    if (prt_ != 0) write(first, rest...);
  }

 private:
  template <typename First, typename... Rest>
  void write(const First& first, const Rest&... rest) const {
    std::ostringstream s;
    s << first;
    ((s << ' ' << rest), ...);
    s << '\n';
    out_ << s.str();
  }

  int prt_;
  std::ostream& out_;
};

}  // namespace talvo::sum
