#pragma once
// The environment record: what the program learnt about the installation.
#include <map>
#include <optional>
#include <string>

#include "core/settings_map.h"

namespace talvo {

struct Edict {
  // Upper-case keys: PROGRAMPATH, DATAPATH, EXPORTPATH, FIXFONT, and, when a
  // caller supplies them, ARCHIVES.
  std::map<std::string, std::string> values;
  // The display settings map (SETTINGS), when supplied: HipSelect, HipTitle.
  std::optional<SettingsMap> settings;

  std::optional<std::string> get(const std::string& key) const {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace talvo
