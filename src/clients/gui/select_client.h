#pragma once
// The client choices: a client of the data folder (or of another folder, or
// a sham client) from the client index, and a client kept in an archive.
#include <QWidget>
#include <optional>
#include <string>
#include <string_view>

#include "core/edict.h"
#include "core/settings_map.h"

namespace talvo::clients::gui {

inline constexpr std::string_view kSelectClientTitle = "Select client";

struct SelectClientArgs {
  bool protocol = false;         // one line per client and protocol class; sets pcode
  const Edict* edict = nullptr;  // becomes the stored environment record when given
  std::string title = std::string(kSelectClientTitle);
  const SettingsMap* previous = nullptr;  // the client shown selected when the list opens
  std::string previous_protocol;          // the protocol class of the previous client's line
  std::optional<std::string> pattern;     // list the client folders of this folder instead
  bool sham = false;                      // list sham clients
};

// The chosen client's record (__filename included; with `protocol`, pcode set
// to the chosen line's class). Nothing on Cancel, close, OK without a
// selection, or a record without client.clientid. A record without
// client.xguid gets one first. A chosen record that can no longer be read
// (its folder went away after the list was built) brings the list back,
// rebuilt.
std::optional<SettingsMap> SelectClient(QWidget* root, const SelectClientArgs& args);

// A map holding only client.clientid of the chosen archive client, or nothing.
std::optional<SettingsMap> SelectArchiveClient(QWidget* root, bool protocol = false,
                                               const Edict* edict = nullptr);

}  // namespace talvo::clients::gui
