#pragma once
// The command-line parsing the programs share: help goes to standard output
// with exit code 0, a usage error to standard error with code 64.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <optional>

namespace talvo::apps {

inline constexpr int kUsage = 64;

// Options are "-x" and "--name" on every system: CLI11 would take "/name" for
// an option on Windows, so that an argument such as "/data/a.raw" (a path
// under Wine, or on the current drive) went missing.
inline void unix_style_options(CLI::App& app) {
  app.allow_windows_style_options(false);
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) unix_style_options(*sub);
}

// Nothing when the program goes on; else the code it exits with.
inline std::optional<int> parse_command_line(CLI::App& app, int argc, char** argv) {
  unix_style_options(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : kUsage;
  }
  return std::nullopt;
}

// The status of a program that met a fault of its own (EX_SOFTWARE).
inline constexpr int kSoftware = 70;

// Runs a program's body so that no exception escapes it: one that would is
// reported on standard error as an internal error, with status 70.
template <class Body>
int guarded(const char* program, Body&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    std::cerr << program << ": internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << program << ": internal error\n";
  }
  return kSoftware;
}

}  // namespace talvo::apps
