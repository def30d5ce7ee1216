#pragma once
// The command-line parsing the programs share: help goes to standard output
// with exit code 0, a usage error to standard error with code 64.
#include <CLI/CLI.hpp>
#include <optional>

namespace talvo::apps {

inline constexpr int kUsage = 64;

// Nothing when the program goes on; else the code it exits with.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsage;
  }
  return std::nullopt;
}

}  // namespace talvo::apps
