// Reads any text as a settings file; what loads must write and read back.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/settings_file.h"

namespace {

using talvo::SettingsMap;
using namespace talvo::settings;

const std::string& pattern_path() {
  static const std::string path = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("talvo-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / "pattern.ini").string();
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ConfigError why;
  const auto map = LoadConfigString(text, {}, &why);
  if (!map) {
    if (why.kind == ConfigError::Kind::none) std::abort();  // a failure must say why
    return 0;
  }
  // A fresh write reads back exactly, "%" in values included, but for the
  // keys the writer counts as not writable (a value holding "%(", a key whose
  // every "section.option" split would read back as something else).
  std::ostringstream fresh;
  const int dropped = WriteConfigFD(fresh, &*map);
  const auto again = LoadConfigString(fresh.str());
  if (!again) std::abort();
  for (const auto& [key, value] : *again) {
    const auto it = map->find(key);
    if (it == map->end() || it->second != value) std::abort();
  }
  if (again->size() + static_cast<std::size_t>(dropped) != map->size()) std::abort();

  // Merge a changed map into the text itself as the pattern file; a value
  // holding a reference is never written, so it cannot make the read fail.
  std::ofstream(pattern_path(), std::ios::binary | std::ios::trunc) << text;
  SettingsMap changed = *map;
  if (!changed.empty()) changed.erase(changed.begin());
  changed["new.option"] = "value\nsecond";
  changed["new.reference"] = "%(option)s";
  changed[talvo::kFilenameKey] = pattern_path();
  std::ostringstream merged;
  WriteConfigFD(merged, &changed);
  const auto read = LoadConfigString(merged.str());
  if (!read || read->contains("new.reference")) std::abort();
  return 0;
}
