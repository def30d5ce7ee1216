#pragma once
// Diagnostic lines of the RAW readers go to standard output.
#include <iostream>
#include <string_view>

namespace talvo::raw::detail {

template <typename... Args>
void diag(const Args&... parts) {
  (std::cout << ... << parts) << '\n';
}

}  // namespace talvo::raw::detail
