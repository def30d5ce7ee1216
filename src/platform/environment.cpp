/*
 * Reads, sets and removes environment variables through the C runtime.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace talvo::platform {

std::optional<std::string> environment_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  // Copied because a later change to the environment may invalidate the pointer; a variable set to
  // nothing gives an empty string, not nullopt.
  return std::string(v);
}

#ifdef _WIN32

bool set_environment(const std::string& name, const std::string& value) {
  return _putenv_s(name.c_str(), value.c_str()) == 0;
}

// An empty value removes the variable on Windows.
bool unset_environment(const std::string& name) { return _putenv_s(name.c_str(), "") == 0; }

#else

bool set_environment(const std::string& name, const std::string& value) {
  // The 1 makes setenv overwrite an existing value.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_environment(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

#endif

}  // namespace talvo::platform
