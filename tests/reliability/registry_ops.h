#pragma once
// The registry's writing operations, each on a small prepared install tree,
// for the fault-injection and kill tests.
#include <cctype>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "samples/install_tree.h"

namespace talvo::testing {

struct WriteOperation {
  std::string name;
  // Builds the state before the operation (the tree is fresh and empty).
  std::function<void(const samples::InstallTree&)> prepare;
  // Runs it: true or false for the success it reports, nothing for an
  // operation that reports no outcome.
  std::function<std::optional<bool>(const samples::InstallTree&)> run;
};

// Test names show the operation's name.
inline void PrintTo(const WriteOperation& op, std::ostream* os) { *os << op.name; }

// The operation's name as a test name: letters and digits, '_' for the rest.
struct OperationTestName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    std::string n;
    for (char c : info.param.name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
  }
};

std::vector<WriteOperation> registry_operations();

}  // namespace talvo::testing
