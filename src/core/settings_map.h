#pragma once
#include <map>
#include <string>

namespace talvo {

// A flat map from "section.option" keys to text values, as read from and
// written to the suite's settings files. The key "__filename" holds the path
// the map was read from and is never written.
using SettingsMap = std::map<std::string, std::string>;

inline constexpr const char* kFilenameKey = "__filename";

}  // namespace talvo
