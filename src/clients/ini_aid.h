#pragma once
// The suite's settings files: sections in brackets, option lines, comments.
// Texts are bytes; nothing is decoded.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_map.h"

namespace talvo::clients {

// Why a read failed.
struct ConfigError {
  enum class Kind {
    none,
    no_config_file,          // the file cannot be opened
    missing_section_header,  // a line before the first header fits no rule
    parse_errors,            // bad lines inside sections (all of them named)
    substitution,            // a %(name)s reference that cannot be resolved
  };
  Kind kind = Kind::none;
  std::string message;            // "no config file", ...
  std::vector<std::string> lines; // the offending lines, where there are some
};

std::optional<SettingsMap> LoadConfig(std::string_view path, const SettingsMap& start = {},
                                      ConfigError* why = nullptr);
std::optional<SettingsMap> LoadConfigString(std::string_view text, const SettingsMap& start = {},
                                            ConfigError* why = nullptr);
// The options before the first header, under their bare names. A file that
// cannot be opened yields `start` unchanged.
SettingsMap LoadSingleConfig(std::string_view path, const SettingsMap& start = {});

// Group text -> member texts, in key order.
using XDict = std::map<std::string, std::vector<std::string>>;
XDict MakesXdict(const SettingsMap& map, std::optional<int> dots = std::nullopt);

// -1, 0 or 1: leading numbers by value before texts in byte order.
int numsort(std::string_view a, std::string_view b);

// Writes `map` to `out`, merging with the pattern file named by its
// __filename. Returns the number of keys without a dot (not written).
int WriteConfigFD(std::ostream& out, const SettingsMap* map, std::optional<std::string_view> sort = {});

// Writes `map` as a file. Returns the count of keys without a dot, -1 without
// a target, -3 when the output cannot be created (or, for a failed final
// rename, -4). With `failure` given, the system's text of a failure is
// stored there.
int WriteConfig(const SettingsMap& map, std::optional<std::string_view> newname = {},
                std::optional<std::string_view> sort = {}, std::string* failure = nullptr);

}  // namespace talvo::clients
