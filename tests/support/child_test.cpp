/*
 * Reruns the current test in a child, selected by an exact gtest filter. The variable is set in
 * this process just long enough for the child to inherit it.
 */
#include "support/child_test.h"

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace talvo::testing {

std::optional<ChildProcess> start_this_test(const std::string& variable, const std::string& value) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  platform::set_environment(variable, value);
  auto child = ChildProcess::start(
      this_program(), {std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  platform::unset_environment(variable);
  return child;
}

}  // namespace talvo::testing
