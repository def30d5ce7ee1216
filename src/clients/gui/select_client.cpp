/*
 * Lets the operator pick a client and turns the chosen line of text back into data. The lines are
 * gathered under a busy box, shown by run_selection_dialog and split into words again to recover
 * the code. SelectClient then reads that client's file, while SelectArchiveClient returns just the
 * code. Both store a given edict first, because later steps read localedict().
 */
#include "clients/gui/select_client.h"

#include <sstream>
#include <vector>

#include "clients/archive_clients.h"
#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "clients/gui/selection_dialog.h"
#include "platform/paths.h"
#include "ui/busy_box.h"

namespace talvo::clients::gui {

namespace {

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

// The folder a list shows: the pattern's folder (its last separator and the
// name pattern dropped), else the data folder.
std::string listed_folder(const std::optional<std::string>& pattern, const Edict& stored) {
  if (pattern) {
    // The pattern "data\A*" gives "data"; a bare "A*" has no separator and gives the current
    // folder.
    auto cut = pattern->find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : pattern->substr(0, cut);
  }
  return detail::data_path(stored);
}

}  // namespace

std::optional<SettingsMap> SelectClient(QWidget* root, const SelectClientArgs& args) {
  if (args.edict) SetEdict(*args.edict);
  // Without a record of its own the call takes the font and the GUID
  // addition from the stored one, as it takes the list.
  const Edict edict = args.edict ? *args.edict : localedict();
  const std::string mode = list_masking_mode(localedict());
  const QFont font = list_font(edict.get("FIXFONT"));

  for (;;) {
    std::vector<std::string> lines;
    {
      // The block ends the busy box's lifetime before the selection dialog opens.
      ui::BusyBox busy(root);  // opens only if the list needs a scan
      std::optional<std::string_view> pattern;
      if (args.pattern) pattern = *args.pattern;
      lines = makeClist(busy, args.protocol, pattern, args.sham);
    }

    std::optional<std::string> preselect;
    // The dialog preselects by comparing whole lines, so the previous client's text must be built
    // just as the list shows it, with the class in front when protocol is set.
    if (args.previous) {
      auto code = args.previous->find("client.clientid");
      std::string line =
          _makecname(code == args.previous->end() ? "" : code->second, HIPAA(*args.previous, mode));
      preselect = args.protocol ? _makecline(args.previous_protocol, line) : line;
    }

    SelectionOutcome outcome = run_selection_dialog(root, args.title, lines, preselect, font);
    if (outcome.button != "OK" || outcome.selected.empty()) return std::nullopt;

    std::vector<std::string> w = words(outcome.selected.front());
    // With protocol, a line starting "SMR 1234" gives the class in word 0 and the code in word 1;
    // without it the code is word 0. The name check comes before the code becomes part of a path.
    std::size_t at = args.protocol ? 1 : 0;
    if (w.size() <= at || !is_safe_code_name(w[at])) return std::nullopt;
    const std::string code = w[at];
    const std::string pcode = args.protocol ? w[0] : std::string();
    const std::string file = platform::join_backslash(
        platform::join_backslash(listed_folder(args.pattern, localedict()), code), kClientFile);

    // An unreadable record leads to a rebuilt index and another round, but a pattern or sham list
    // ends with nothing instead.
    std::optional<SettingsMap> record = ReadClientFile(file);
    if (!record) {
      // The client went away after the list was made: list again, afresh.
      if (args.pattern || args.sham) return std::nullopt;
      ui::BusyBox busy(root);
      NewClientIndexNeeded(busy, localedict(), true);
      continue;
    }
    if (!record->contains("client.clientid")) return std::nullopt;
    if (!record->contains("client.xguid")) {
      // The GUID is added through the file, so the record is read again to pick it up. If that
      // read fails, the record already in hand is returned.
      _updateGUIDentry(file, edict);
      if (auto again = ReadClientFile(file)) record = std::move(again);
    }
    // This must follow the second read, which replaces the whole map and would drop pcode.
    if (args.protocol) (*record)["pcode"] = pcode;
    return record;
  }
}

std::optional<SettingsMap> SelectArchiveClient(QWidget* root, bool /*protocol*/, const Edict* edict) {
  if (edict) SetEdict(*edict);
  const Edict stored = localedict();
  std::vector<std::string> lines;
  {
    ui::BusyBox busy(root, "Busy examining client files...");
    lines = ArchiveClientLines(busy, stored);
    // The box is taken down before the selection dialog is opened.
    busy.destroy();
  }
  const QFont font = list_font((edict ? *edict : stored).get("FIXFONT"));
  SelectionOutcome outcome = run_selection_dialog(root, kSelectClientTitle, lines, std::nullopt, font);
  if (outcome.button != "OK" || outcome.selected.empty()) return std::nullopt;
  std::vector<std::string> w = words(outcome.selected.front());
  if (w.empty()) return std::nullopt;
  return SettingsMap{{"client.clientid", w.front()}};
}

}  // namespace talvo::clients::gui
