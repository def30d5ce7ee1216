#pragma once
// What the program settles before any window: the run mode, the suite's
// folders (the environment record), the study name and the key suffix.
#include <optional>
#include <string>
#include <string_view>

#include "core/edict.h"

namespace talvo::study {

// Installed: the packaged program as the operator starts it. Script: a
// development run (--script); the cipher library is found by bare name and the
// archive writer writes progress lines to standard output.
enum class RunMode { installed, script };

inline constexpr std::string_view VERSION = "(1.4)";
// The fixed-pitch font: family, blank, size in points.
inline constexpr std::string_view FIXFONT = "Lucida Console 11";
inline constexpr std::string_view kProgramPath = "c:/Talvo";
inline constexpr std::string_view kInstallSettings = "c:/talvo/Preferences/Settings/paths.nin";

// The environment record (PROGRAMPATH, DATAPATH, EXPORTPATH, FIXFONT), or
// nothing when paths.nin cannot be opened or lacks Client_info or ExportDir.
std::optional<Edict> get_env();
// The same from the text of a paths.nin (for readers of other sources).
std::optional<Edict> env_from_paths_text(std::string_view text);

// {PROGRAMPATH}/BIN/Settings/<name>
std::string settings_file(const Edict& env, std::string_view name);

// The study name from smoptns.nin ("None" when none can be had), reversed and
// in upper case: the export key without its suffix.
std::string _genpw(const Edict& env);
// The study name as read, before reversing (for messages and readers).
std::string study_name(const Edict& env);

// The key suffix: option KeySuffix of studykey.nin, before any section
// header. Nothing when missing or invalid (see valid_key_suffix).
std::optional<std::string> load_key_suffix(const Edict& env);
// The same from the settings file `suite_path`, read as studykey.nin is.
std::optional<std::string> key_suffix_in(std::string_view suite_path);
std::string key_suffix_file(const Edict& env);
// Exactly four characters, at least one of them a lower-case ASCII letter
// (the decoy key is the export key in upper case, so without one a decoy
// would equal its live entry), and no control character.
bool valid_key_suffix(std::string_view suffix);
// Message for a missing or invalid suffix (the value itself never appears).
std::string key_suffix_error(const Edict& env);

// _genpw + suffix, and the same converted to upper case.
std::string export_key(std::string_view genpw, std::string_view suffix);
std::string decoy_key(std::string_view export_key);

}  // namespace talvo::study
