#pragma once
// Tests whose other side is a separate process start this test program again
// for the running test alone; a variable in the child's environment tells it
// to take the child's part.
#include <optional>
#include <string>

#include "support/child_process.h"

namespace talvo::testing {

// Starts this program for the running test with `variable` set to `value`
// (the variable is set only for the child).
std::optional<ChildProcess> start_this_test(const std::string& variable, const std::string& value);

}  // namespace talvo::testing
