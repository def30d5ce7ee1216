#pragma once
#include <string_view>

namespace talvo::sum {

// Rewrites the protocol code, client code and client full name in the header
// of the SUM file at a suite path, in place; every other byte stays. Returns
// 0 when rewritten; 1 when the file cannot be opened for reading and writing,
// 2 when reading the header fails, 3 when it has fewer than 292 bytes, 4 when
// it is not a SUM file, 5 when its version is not valid, 6 when writing the
// header back fails. On 1 to 5 the file is untouched.
int writeheader(std::string_view filename, std::string_view id, std::string_view fullname,
                std::string_view proto);

}  // namespace talvo::sum
