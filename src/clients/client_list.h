#pragma once
// The text lines of client lists, with names masked as the display settings
// ask, and the short birthday text.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/progress.h"
#include "core/settings_map.h"

namespace talvo::clients {

// Month names by month number 0 to 12.
inline constexpr std::array<std::string_view, 13> months = {"Unk", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The lines of a client list, built with the stored environment record: a
// fresh scan of `pattern` (sham scan with `sham`), a fresh sham scan of the
// data folder with `sham` alone, else the stored index. With `protocol`, one
// line per client and set-up protocol class.
std::vector<std::string> makeClist(Progress& busy, bool protocol,
                                   std::optional<std::string_view> pattern = std::nullopt, bool sham = false);

// -1, 0 or 1: the lower-cased texts in byte order.
int _igsort(std::string_view a, std::string_view b);
// "%-32s %s" of code name and display name.
std::string _makecname(std::string_view code, std::string_view name);
// The first three characters of `cls` padded to five columns, then `line`.
std::string _makecline(std::string_view cls, std::string_view line);

// The masking mode of lists: HipSelect of the record's SETTINGS ("All" when
// missing or empty).
std::string list_masking_mode(const Edict& edict);

// The display name of a full name in a masking mode (first character: "A"
// all, "G" the GUID, "F" the first word, else every word masked). Without a
// mode, HipTitle of the stored environment record.
std::string HIPAAstring(std::string_view fullname, std::string_view xguid,
                        std::optional<std::string_view> mode = std::nullopt);
// HIPAAstring of a record's full name and GUID ("UnknownGuid" without one);
// the empty text for a record without a full name.
std::string HIPAA(const SettingsMap& record, std::optional<std::string_view> mode);

// "Mar 7" for "03/07/1962"; the empty text for anything that is not a month
// number 0 to 12 and a day.
std::string birthday(std::optional<std::string_view> dateofbirth);

}  // namespace talvo::clients
