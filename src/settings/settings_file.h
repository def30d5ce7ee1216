#pragma once
// The suite's settings files: sections in brackets, option lines, comments.
// Texts are bytes; nothing is decoded.
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_map.h"

namespace talvo::settings {

// Why a read failed. `message` names the source and, for bad lines, every
// one of them with its line number.
struct ConfigError {
  enum class Kind {
    none,
    no_config_file,          // the file cannot be opened
    missing_section_header,  // a line before the first header fits no rule
    parse_errors,            // bad lines inside sections (all of them named)
    substitution,            // a %(name)s reference that cannot be resolved
  };
  Kind kind = Kind::none;
  std::string message;             // "no config file", ...
  std::vector<std::string> lines;  // the offending lines, where there are some
};

std::optional<SettingsMap> LoadConfig(std::string_view path, const SettingsMap& start = {},
                                      ConfigError* why = nullptr);
std::optional<SettingsMap> LoadConfigString(std::string_view text, const SettingsMap& start = {},
                                            ConfigError* why = nullptr);
// The options before the first header, under their bare names; only the first
// 100000 characters of the file are read (a line end counts as one). A file
// that cannot be opened, or whose text breaks the syntax, yields `start`
// unchanged (`why` then tells which).
SettingsMap LoadSingleConfig(std::string_view path, const SettingsMap& start = {},
                             ConfigError* why = nullptr);

// Group text -> member texts, in key order. Without `dots`, the group is all
// but the last dotted part of a key; with it, the first dots+1 parts.
using XDict = std::map<std::string, std::vector<std::string>>;
XDict MakesXdict(const SettingsMap& map, std::optional<int> dots = std::nullopt);

// -1, 0 or 1: leading numbers by value before texts in byte order.
int numsort(std::string_view a, std::string_view b);

// Whether a value reads back as it is written. One holding "%(" does not:
// the reader takes it for a reference to another option, and no escape
// survives its re-scanning of substituted text.
bool writable_value(std::string_view value);

// Writes `map` to `out`, merging with the pattern file named by its
// __filename. Returns the number of keys not written: those without a dot,
// those whose value is not writable (see writable_value), and those whose
// every split into section and option would read back as something else (a
// header, a comment, another name). A sort
// option starting with "n" orders new keys by numsort, any other by bytes.
// Line feeds inside a value are written as continuation lines.
int WriteConfigFD(std::ostream& out, const SettingsMap* map, std::optional<std::string_view> sort = {});

// Writes `map` as a file: to `newname`, or else in place of its __filename,
// written whole under its work name ("<name>.<tag>.part", see
// platform/work_names.h) and then put in place in one step, so the file is
// never missing or torn. Returns the count of keys without a dot, -1 without
// a target, -3 when the output cannot be created or written (a partial output
// is removed), -4 when the final replace fails (the target is unchanged; in
// place of the __filename the work file is kept, holding the new settings).
// With `failure` given, the text of a failure is stored there.
int WriteConfig(const SettingsMap& map, std::optional<std::string_view> newname = {},
                std::optional<std::string_view> sort = {}, std::string* failure = nullptr);

}  // namespace talvo::settings
