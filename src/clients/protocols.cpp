/*
 * Looks up class codes and names, and keeps one table of screen layouts that the rest of the code
 * cuts codes, titles and button texts from. An entry is "code description", split at its first
 * blank. The table starts as the built-in list; MakeLayoutLists replaces it as a whole,
 * ResetLayoutLists puts the built-in one back, and the readers use whichever stands when they are
 * called. LayoutChoices offers the buttons, and LayoutCodeFromButton leads from a pressed one back
 * to its code.
 */
#include "clients/protocols.h"

#include <algorithm>

#include "core/text.h"
#include "platform/folders.h"
#include "settings/settings_file.h"

namespace talvo::clients {

namespace {

struct LayoutTables {
  std::vector<std::string> layouts;
  std::vector<std::string> stagefiles;
};

LayoutTables builtin_tables() {
  LayoutTables t;
  t.layouts = {"5 5-trace",          "6i 6-trace,inhibit",      "6r 6-trace,reward",  "8 8-trace",
               "14 14-trace",        "14m 14-trace,monitor",    "7 7-trace,2monitor", "14a ChanA,screen",
               "14ab 2-chan,screen", "14b ChanB,screen",        "5r Reward-only",     "8x Four-channel",
               "6m 6-trace,monitor", "7m 7-trace,monitor",      "8z 8-trace-4zcomp",  "8p 8-trace-2-rewards",
               "8q 8-trace-4ch",     "10c 10-trace,coherences", "10r 10-trace,ratios"};
  // Derived from the codes, so both lists keep the same length and order: "6i 6-trace,inhibit"
  // gives "stages.6i".
  for (const auto& entry : t.layouts) t.stagefiles.push_back("stages." + entry.substr(0, entry.find(' ')));
  return t;
}

LayoutTables& tables() {
  // Filled at the first call. A later replacement assigns into this same object, so a reference
  // from layout_list() then shows the new table, but iterators and references to single entries do
  // not survive it.
  static LayoutTables t = builtin_tables();
  return t;
}

// Without a blank, find gives npos and substr takes the whole entry.
std::string first_word(std::string_view entry) { return std::string(entry.substr(0, entry.find(' '))); }

// An entry split at its first two blanks: code, first word of the
// description, and the rest (absent for a one-word description).
struct EntryParts {
  std::string code, word;
  std::optional<std::string> rest;
};

EntryParts split_entry(std::string_view entry) {
  EntryParts p;
  std::size_t a = entry.find(' ');
  p.code = std::string(entry.substr(0, a));
  // An entry that is only a code keeps an empty word and no rest.
  if (a == std::string_view::npos) return p;
  std::string_view desc = entry.substr(a + 1);
  std::size_t b = desc.find(' ');
  p.word = std::string(desc.substr(0, b));
  if (b != std::string_view::npos) p.rest = std::string(desc.substr(b + 1));
  return p;
}

// Texts already at the width or beyond it come back uncut, here and in pad_left.
std::string pad_right(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string pad_left(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::optional<std::string> ProtocolName(std::string_view code) {
  if (code == "_ALL_")
    return std::string(choices[0]) + "," + std::string(choices[1]) + "," + std::string(choices[2]);
  for (std::size_t i = 0; i < vals.size(); ++i)
    if (vals[i] == code) return std::string(choices[i]);
  return std::nullopt;
}

std::optional<std::string> ProtocolCode(std::string_view name) {
  if (name == "_ALL_") return std::string(vals[0]) + "," + std::string(vals[1]) + "," + std::string(vals[2]);
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == name) return std::string(vals[i]);
  return std::nullopt;
}

const std::vector<std::string>& layout_list() { return tables().layouts; }
const std::vector<std::string>& stagefile_list() { return tables().stagefiles; }

void ResetLayoutLists() { tables() = builtin_tables(); }

void MakeLayoutLists(const std::optional<SettingsMap>& layouts) {
  // This also keeps the table from ever becoming empty, which the calls of front() below rely on.
  if (!layouts || layouts->empty()) return;
  std::vector<std::string> rest;
  for (const auto& [code, desc] : *layouts) rest.push_back(code);
  // Codes that numsort holds equal stay in the map's key order, as the sort is stable.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const std::string& a, const std::string& b) { return settings::numsort(a, b) < 0; });
  std::vector<std::string> order;
  for (std::string_view lead : {"5", "6i", "6r", "8"}) {
    if (layouts->contains(std::string(lead))) order.emplace_back(lead);
  }
  // The leading codes are already placed and must not come twice: codes 3, 5 and 8 end up as 5, 8,
  // 3.
  for (auto& code : rest)
    if (std::find(order.begin(), order.end(), code) == order.end()) order.push_back(std::move(code));

  LayoutTables t;
  for (const auto& code : order) {
    std::string desc = layouts->at(code);
    // Blanks made here count when the description is split later: "Four_channel" becomes the word
    // "Four" and the rest "channel".
    std::replace(desc.begin(), desc.end(), '_', ' ');
    t.layouts.push_back(code + " " + desc);
    t.stagefiles.push_back("stages." + code);
  }
  // Put in place only when complete, so an exception while building leaves the old table standing.
  tables() = std::move(t);
}

std::string GetLayoutCode(std::int64_t position) {
  const auto& list = layout_list();
  if (position >= 0 && static_cast<std::uint64_t>(position) < list.size())
    return first_word(list[static_cast<std::size_t>(position)]);
  return first_word(list.front());
}

std::vector<std::string> GetLayoutCode(std::string_view which) {
  if (which != "ALL") return {GetLayoutCode(std::int64_t{0})};
  std::vector<std::string> out;
  for (const auto& entry : layout_list()) out.push_back(first_word(entry));
  return out;
}

std::string GetLayoutTitle(std::string_view code, bool full) {
  for (const auto& entry : layout_list()) {
    if (first_word(entry) != code) continue;
    std::size_t blank = entry.find(' ');
    std::string desc = blank == std::string::npos ? std::string() : entry.substr(blank + 1);
    if (full) return concat("(", code, ") ", desc);
    // The short title keeps only the first word of the description: "9 Two big" gives "Two (9)",
    // and in full "(9) Two big".
    return concat(first_word(desc), " (", code, ")");
  }
  return "5???";
}

std::vector<std::string> LayoutButtonTexts() {
  // Two passes, because the width of the last column is known only after every entry has been
  // split.
  std::vector<EntryParts> parts;
  std::size_t w = 0;
  for (const auto& entry : layout_list()) {
    parts.push_back(split_entry(entry));
    if (parts.back().rest) w = std::max(w, parts.back().rest->size());
  }
  std::vector<std::string> out;
  for (const auto& p : parts) {
    std::string rest = p.rest.value_or("");
    // With a longest rest of 5 bytes every rest, an absent one too, is filled to 7. In the
    // built-in table no description has a second word, so w stays 0 and the text ends after the
    // blank behind the 22-wide column.
    if (w > 0) rest = pad_right(std::move(rest), w + 2);
    out.push_back(concat("(", pad_left(p.code, 3), ") ", pad_right(p.word, 22), " ", rest));
  }
  return out;
}

std::vector<LayoutChoice> LayoutChoices(std::string_view cls, const Edict& edict) {
  // Without PROGRAMPATH the tested paths begin at "/Preferences".
  const std::string program = edict.get("PROGRAMPATH").value_or("");
  const auto buttons = LayoutButtonTexts();
  const auto& list = layout_list();
  std::vector<LayoutChoice> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::string code = first_word(list[i]);
    // buttons[i] belongs to list[i], since LayoutButtonTexts makes one text per entry in table
    // order.
    if (platform::file_exists(program + "/Preferences/" + std::string(cls) + "/stages." + code))
      out.push_back({std::move(code), buttons[i]});
  }
  return out;
}

std::string LayoutCodeFromButton(std::string_view button) {
  std::string code;
  // Undoes the padding of the button: "( 6i) 6-trace,inhibit" gives "6i". Without a ")" the whole
  // text is scanned.
  for (char c : button.substr(0, button.find(')')))
    if (c != '(' && c != ' ') code += c;
  for (const auto& entry : layout_list())
    if (first_word(entry) == code) return code;
  return first_word(layout_list().front());
}

}  // namespace talvo::clients
