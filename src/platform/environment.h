#pragma once
// Variables of this process's environment.
#include <optional>
#include <string>

namespace talvo::platform {

std::optional<std::string> environment_value(const std::string& name);
// Sets a variable for this process and the programs it starts; false on failure.
bool set_environment(const std::string& name, const std::string& value);
bool unset_environment(const std::string& name);

}  // namespace talvo::platform
