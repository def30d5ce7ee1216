/*
 * Turns the installation's settings files into the environment record and the key texts. The
 * record comes first, since its PROGRAMPATH locates the files with the study name and the key
 * suffix. _genpw derives the first part of the key from the study name, and export_key appends the
 * suffix. Files are read anew on each call. A missing folder setting or suffix gives nothing,
 * whereas a missing study name falls back to "None".
 */
#include "study/settings.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "platform/paths.h"
#include "settings/settings_file.h"

namespace talvo::study {

namespace {

std::string_view trim(std::string_view s) {
  // isspace is undefined for negative values, hence the cast. It also counts the carriage return,
  // which binary reading leaves at the end of a CRLF line.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> read_text(std::string_view suite_path) {
  std::ifstream in(platform::host_path(suite_path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// A later line for the same folder replaces an earlier one, even with an empty value, which then
// fails the final check. "ExportDir = D:/out" sets the export folder to "D:/out".
std::optional<Edict> env_from_paths_text(std::string_view text) {
  std::optional<std::string> data, exports;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Plain substring tests, case-sensitive; a line naming both keys sets
    // only the client data folder.
    std::optional<std::string>* target = nullptr;
    if (line.find("Client_info") != std::string_view::npos)
      target = &data;
    else if (line.find("ExportDir") != std::string_view::npos)
      target = &exports;
    if (!target) continue;
    // A line without "=" is passed over and leaves a value found earlier in force.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    *target = std::string(trim(line.substr(eq + 1)));
  }
  if (!data || data->empty() || !exports || exports->empty()) return std::nullopt;
  Edict env;
  env.values["PROGRAMPATH"] = std::string(kProgramPath);
  env.values["DATAPATH"] = *data;
  env.values["EXPORTPATH"] = *exports;
  env.values["FIXFONT"] = std::string(FIXFONT);
  return env;
}

std::optional<Edict> get_env() {
  auto text = read_text(kInstallSettings);
  if (!text) return std::nullopt;
  return env_from_paths_text(*text);
}

std::string settings_file(const Edict& env, std::string_view name) {
  return env.get("PROGRAMPATH").value_or(std::string(kProgramPath)) + "/BIN/Settings/" + std::string(name);
}

// The first line containing "StudyName" decides, even when its value turns out empty and "None" is
// returned.
std::string study_name(const Edict& env) {
  std::ifstream in(platform::host_path(settings_file(env, "smoptns.nin")), std::ios::binary);
  if (!in) return "None";
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("StudyName") == std::string::npos) continue;
    // The text starts two characters after the first "=" (the character
    // right after "=" is passed over too); every reader of the archives
    // derives the key this way, so it stays. Without "=" the find gives -1
    // and the text starts at the second character.
    std::size_t eq = line.find('=');
    // In "StudyName= ABC" the "=" is at 9, so the text starts at 11 and gives "ABC".
    std::size_t from = eq == std::string::npos ? 1 : eq + 2;
    // substr throws when its start lies beyond the end, as with a line ending in "=".
    std::string_view rest = from < line.size() ? std::string_view(line).substr(from) : std::string_view{};
    std::string_view name = trim(rest);
    return name.empty() ? "None" : std::string(name);
  }
  return "None";
}

// A study named "Alpha 1" gives "1 AHPLA", and the fallback "None" gives "ENON".
std::string _genpw(const Edict& env) {
  std::string name = study_name(env);
  std::reverse(name.begin(), name.end());
  return ascii_upper(name);
}

std::string key_suffix_file(const Edict& env) { return settings_file(env, "studykey.nin"); }

// The lower-case letter is required because decoy_key only changes letter case and _genpw is
// already upper case: without one in the suffix, the decoy key would equal the export key.
bool valid_key_suffix(std::string_view suffix) {
  if (suffix.size() != 4) return false;
  bool lower = false;
  for (char c : suffix) {
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u == 127) return false;
    if (u >= 'a' && u <= 'z') lower = true;
  }
  return lower;
}

std::optional<std::string> key_suffix_in(std::string_view suite_path) {
  SettingsMap map = settings::LoadSingleConfig(std::string(suite_path));
  auto it = map.find("keysuffix");
  // A missing entry and an unusable value end alike, which is why key_suffix_error speaks of both.
  // The value is not trimmed, so a stray space counts towards the four characters.
  if (it == map.end() || !valid_key_suffix(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string> load_key_suffix(const Edict& env) { return key_suffix_in(key_suffix_file(env)); }

std::string key_suffix_error(const Edict& env) {
  return "Export key suffix setting missing or invalid: " + key_suffix_file(env);
}

std::string export_key(std::string_view genpw, std::string_view suffix) {
  return std::string(genpw) + std::string(suffix);
}

// With "1 AHPLA" and suffix "ab1!", the export key is "1 AHPLAab1!" and this gives "1 AHPLAAB1!".
std::string decoy_key(std::string_view export_key) { return ascii_upper(export_key); }

}  // namespace talvo::study
