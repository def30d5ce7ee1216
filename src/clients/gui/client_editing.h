#pragma once
// Creating a client and changing a client's personal data.
#include <optional>
#include <string>
#include <string_view>

#include "core/edict.h"
#include "core/settings_map.h"

class QWidget;

namespace talvo::clients::gui {

inline constexpr std::string_view kCreateTitle = "Creating a new client...";

// Asks for a new code name (checked on every change against the naming rules,
// the existing clients and the folders of the data folder), then the personal
// data; creates the client's folder and record and removes Clients.index.
// `old` lends its date of birth and sex as starting values. Nothing is
// created when the operator cancels at any step; nothing is returned then or
// when the record cannot be written: `failure`, when given, then says why
// (and stays untouched on a cancel).
std::optional<SettingsMap> CreateNewClient(QWidget* parent, const Edict& edict,
                                           std::string_view title = kCreateTitle,
                                           const SettingsMap* old = nullptr, std::string* failure = nullptr);

struct PersonalData {
  std::string fullname;     // at most 63 characters
  std::string dateofbirth;  // as typed, a valid month/day/year
  std::string sex;          // "M", "F" or "U"
};

// Full name, date of birth and sex in three dialogs; nothing when the
// operator cancels or closes any of them.
std::optional<PersonalData> _getfulldob(QWidget* parent, std::string_view code,
                                        std::optional<std::string_view> fullname = std::nullopt,
                                        std::optional<std::string_view> dateofbirth = std::nullopt,
                                        std::optional<std::string_view> sex = std::nullopt);

// The personal-data steps of an edit on a chosen record: asks for the three
// fields (starting from the record's; an empty full name when it has none),
// writes the record with them and rebuilds Clients.index under the busy
// window. False, with nothing written, when the operator cancels; false
// also when the record or the index cannot be written (reported on standard
// error and in `failure`, when given).
bool EditClientRecord(QWidget* parent, const Edict& edict, SettingsMap& record,
                      std::string* failure = nullptr);

// Lets the operator pick a client, then edits its personal data as
// EditClientRecord does. False when nothing was written.
bool EditClient(QWidget* parent, const Edict& edict, std::string* failure = nullptr);

}  // namespace talvo::clients::gui
