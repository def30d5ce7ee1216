#pragma once
// Protocol classes and screen layouts: the class table, the layout table and
// its stages files, and the texts of the layout choice.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/settings_map.h"

namespace talvo::clients {

// Class codes and names, index for index; the order of every list of classes.
inline constexpr std::array<std::string_view, 3> vals = {"SMR", "AT", "EXP"};
inline constexpr std::array<std::string_view, 3> choices = {"BetaSMR", "Alpha-Theta", "Experimental"};

// The name of a class code; for "_ALL_" all names joined by ",".
std::optional<std::string> ProtocolName(std::string_view code);
// The code of a class name; for "_ALL_" all codes joined by ",".
std::optional<std::string> ProtocolCode(std::string_view name);

// The layout table ("code description") and the stages file table
// ("stages.code"), index for index.
const std::vector<std::string>& layout_list();
const std::vector<std::string>& stagefile_list();

// Replaces both tables from a map of layout code to description ("_" read as
// a blank): "5", "6i", "6r" and "8" first, then by leading number. An absent
// or empty map changes nothing.
void MakeLayoutLists(const std::optional<SettingsMap>& layouts);
// Restores the built-in tables.
void ResetLayoutLists();

// The layout code at a table position; the first layout's code for a
// position outside the table.
std::string GetLayoutCode(std::int64_t position);
// For "ALL", every layout code in table order; for any other text, the first
// layout's code alone.
std::vector<std::string> GetLayoutCode(std::string_view which);

// "6-trace,inhibit (6i)", or with `full` "(6i) 6-trace,inhibit"; "5???" for
// a code not in the table.
std::string GetLayoutTitle(std::string_view code, bool full = false);

// The button text of every layout entry, in table order: "(%3s) %-22s %s",
// the last column as wide as the longest rest of a description plus 2.
std::vector<std::string> LayoutButtonTexts();

struct LayoutChoice {
  std::string code;
  std::string button;
};
// The layouts offered for a class: those whose stages template
// PROGRAMPATH/Preferences/<cls>/stages.<code> exists, in table order.
std::vector<LayoutChoice> LayoutChoices(std::string_view cls, const Edict& edict);

// The layout code of a pressed button text: up to the first ")", without the
// "(" and the blanks; the first layout's code when no layout has it.
std::string LayoutCodeFromButton(std::string_view button);

}  // namespace talvo::clients
