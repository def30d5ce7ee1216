/*
 * Leads the operator through creating a client or changing one's personal data, as a chain of
 * modal dialogs in which a cancel ends the run before the client's record is written. Creation
 * first takes a snapshot of the existing names, asks for a code name checked against it, and then
 * shares the personal-data steps with editing. Both finish by writing the record and then dealing
 * with Clients.index, in that order. Write failures go through one reporting function, which
 * leaves the caller's message untouched on a cancel because it is not called then.
 */
#include "clients/gui/client_editing.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QValidator>
#include <iostream>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "clients/entry_checks.h"
#include "clients/gui/modal_dialog.h"
#include "clients/gui/select_client.h"
#include "settings/settings_file.h"
#include "ui/busy_box.h"
#include "ui/text.h"

namespace talvo::clients::gui {

namespace {

constexpr std::string_view kCodeNameLabel =
    "Enter codename of new client, 1 to 31 characters\n"
    " Must start with alphabetic character, no embedded spaces or punctuation\n"
    "\n"
    "Pink background means invalid name (or matches existing name)";

// Refuses a change that would bring anything but digits and "/" into a text
// that is no valid date.
class DateValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // Invalid makes the line edit drop the change and keep its former text, while Intermediate lets
  // unfinished input such as "12/" stand so that typing can go on.
  State validate(QString& input, int&) const override {
    switch (classify_date_entry(ui::bytes(input))) {
      case DateEntry::valid:
        return Acceptable;
      case DateEntry::partial:
        return Intermediate;
      case DateEntry::refused:
        break;
    }
    return Invalid;
  }
};

// The existing clients, 70 characters by 20 lines, for display only.
QListWidget* client_lines(const std::vector<std::string>& lines, const Edict& edict) {
  auto* list = new QListWidget;
  list->setObjectName("clientLines");
  list->setFont(fixed_font(edict.get("FIXFONT").value_or("")));
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setUniformItemSizes(true);
  for (const auto& line : lines) list->addItem(ui::latin1(line));
  QFontMetrics fm(list->font());
  // An empty list has no first row to measure, so the font's line spacing stands in. Otherwise the
  // first row speaks for all, as the items are uniform.
  const int row = lines.empty() ? fm.lineSpacing() : std::max(fm.lineSpacing(), list->sizeHintForRow(0));
  const int frame = 2 * list->frameWidth();
  // Frame and scroll bar are added on top of the text width, so the bar does not eat into the 70
  // characters.
  list->setFixedSize(
      fm.horizontalAdvance(QString(70, QChar('0'))) + frame + list->verticalScrollBar()->sizeHint().width(),
      20 * row + frame);
  return list;
}

std::optional<std::string> ask_code_name(QWidget* parent, std::string_view title,
                                         const std::vector<std::string>& lines, const TakenNames& taken,
                                         const Edict& edict) {
  PromptDialog dialog(parent, title, "");
  dialog.setObjectName("createClient");
  QListWidget* list = client_lines(lines, edict);
  dialog.add_top(list);
  dialog.set_label(kCodeNameLabel);
  // The tests refer to `taken` and `list` without owning them; both must last until run() returns.
  dialog.set_look_test([&taken, list](const std::string& text) {
    CodeNameCheck check = check_code_name(text, taken);
    // The index fits the widget because the shown items and taken.listed come from the same lines,
    // one entry per line.
    if (check.scroll_line) list->scrollToItem(list->item(static_cast<int>(*check.scroll_line)));
    return check.valid;
  });
  dialog.set_accept_test(
      [&taken](const std::string& text) { return accept_code_name(text, taken).has_value(); });
  dialog.move(0, 60);
  auto text = dialog.run();
  if (!text) return std::nullopt;
  // The accept test above answers just yes or no, so the rule runs again here to get the trimmed
  // name.
  return accept_code_name(*text, taken);
}

// A failure goes to standard error (the diagnostic window in installed mode)
// as one line, and to the caller, who shows it.
void report(std::string* failure, const std::string& why) {
  // The line is joined before it is sent, so it leaves in a single insertion.
  std::cerr << "Client registry: " + why + "\n";
  if (failure) *failure = why;
}

std::optional<std::string> get(const SettingsMap& record, const std::string& key) {
  auto it = record.find(key);
  if (it == record.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Each text dialog sits in its own block and is gone before the next opens. The result is returned
// whole or not at all, so a caller never has to deal with half-filled data.
std::optional<PersonalData> _getfulldob(QWidget* parent, std::string_view code,
                                        std::optional<std::string_view> fullname,
                                        std::optional<std::string_view> dateofbirth,
                                        std::optional<std::string_view> sex) {
  PersonalData out;
  {
    PromptDialog dialog(parent, "Entering full name for client ID " + std::string(code),
                        fullname.value_or(""));
    dialog.setObjectName("fullName");
    dialog.set_entry_chars(64);
    // A name holding "%(" would not read back from the record: refused.
    const auto storable = [](const std::string& text) {
      // The clipped name is judged, since that is what gets stored: a "%" as 63rd character
      // followed by "(" passes, because the "(" is cut off.
      return settings::writable_value(clip_full_name(text));
    };
    dialog.set_look_test(storable);
    dialog.set_accept_test(storable);
    // The starting name has not been through a change by the operator, so its look is set here
    // from the field's own text.
    set_error_look(dialog.entry(), !storable(ui::bytes(dialog.entry()->text())));
    auto text = dialog.run();
    if (!text) return std::nullopt;
    out.fullname = clip_full_name(*text);
  }
  {
    PromptDialog dialog(parent, "Entering Client Date of Birth (MM/DD/YYYY) for " + std::string(code),
                        dateofbirth.value_or(""));
    dialog.setObjectName("dateOfBirth");
    dialog.set_entry_chars(64);
    // The dialog owns the validator and frees it. The validator limits what can be typed; the
    // accept test below still holds back unfinished dates.
    dialog.entry()->setValidator(new DateValidator(&dialog));
    dialog.set_look_test([](const std::string& text) { return is_valid_date(text); });
    dialog.set_accept_test([](const std::string& text) { return is_valid_date(text); });
    auto text = dialog.run();
    if (!text) return std::nullopt;
    // Nothing is normalised here: a two-digit year stays two digits in the record.
    out.dateofbirth = *text;
  }
  const std::string_view start = sex_button_for(sex);
  ButtonDialogLayout spec;
  spec.title = "Entering Client Biological Sex for " + std::string(code);
  spec.message = "Current setting is " + std::string(start);
  for (auto b : kSexButtons) {
    // The size before the button is added is that button's own index.
    if (b == start) spec.default_button = spec.buttons.size();
    spec.buttons.emplace_back(b);
  }
  spec.buttons.emplace_back("Cancel");
  spec.object_name = "biologicalSex";
  auto pressed = run_button_dialog(parent, spec);
  // The sex buttons come first, so their indexes match kSexButtons and "Cancel" is index 3. A
  // button put before them would shift the stored codes.
  if (!pressed || *pressed >= std::size(kSexButtons)) return std::nullopt;
  out.sex = sex_code_of(kSexButtons[*pressed]);
  return out;
}

std::optional<SettingsMap> CreateNewClient(QWidget* parent, const Edict& edict, std::string_view title,
                                           const SettingsMap* old, std::string* failure) {
  // makeClist is not handed `edict`, so the registry's stored record is replaced with it before
  // the list is made.
  SetEdict(edict);
  std::vector<std::string> lines;
  {
    // The block ends the busy window before the code name dialog opens.
    ui::BusyBox busy(parent);
    lines = makeClist(busy, false);
  }
  // The folder names also catch clients that the list does not show.
  const TakenNames taken{existing_code_names(lines), data_folder_names(edict)};
  auto code = ask_code_name(parent, title, lines, taken, edict);
  if (!code) return std::nullopt;

  std::optional<std::string> dob, sex;
  if (old) {
    dob = get(*old, "client.dateofbirth");
    sex = get(*old, "client.biologicalsex");
  }
  // The full name starts empty even when `old` is given; just the date and sex are lent. The views
  // passed here point into the local strings above.
  auto data = _getfulldob(parent, *code, std::nullopt, dob, sex);
  if (!data) return std::nullopt;

  // The name was free when it was checked; another workstation sharing the
  // data folder may have taken it since, and is not overwritten then.
  std::string why;
  auto record = CreateNewClientOnly(*code, data->fullname, data->dateofbirth, data->sex, edict, &why);
  if (!record) {
    report(failure, "client " + *code + " could not be created in " + detail::data_path(edict) + ": " + why);
    return std::nullopt;
  }
  // The last argument is false here, where EditClientRecord passes true to have the index rebuilt.
  NewClientIndexNeeded(no_progress(), edict, false);
  return record;
}

bool EditClientRecord(QWidget* parent, const Edict& edict, SettingsMap& record, std::string* failure) {
  auto code = get(record, "client.clientid");
  // A record without a code name ends the edit without a message in `failure`.
  if (!code) return false;
  // The strings from get() are temporaries that last until this whole statement ends, so the views
  // stay valid while the dialogs run.
  auto data = _getfulldob(parent, *code, get(record, "client.fullname"), get(record, "client.dateofbirth"),
                          get(record, "client.biologicalsex"));
  if (!data) return false;
  // The caller's record takes the new values before the write and keeps them if the write fails.
  record["client.fullname"] = data->fullname;
  record["client.dateofbirth"] = data->dateofbirth;
  record["client.biologicalsex"] = data->sex;
  std::string why;
  if (int rc = WriteClientFile(record, edict, std::nullopt, &why); rc != kWriteOk) {
    report(failure,
           "the record of client " + *code + " could not be written (" + std::to_string(rc) + "): " + why);
    return false;
  }
  ui::BusyBox busy(parent);
  // False here does not mean an unchanged record: it is already written, and the message says so.
  if (int rc = NewClientIndexNeeded(busy, edict, true); rc != kIndexOk) {
    report(failure, "the record of client " + *code + " was written, but " + std::string(kIndexFile) +
                        " could not be written in " + detail::data_path(edict) + " (" + std::to_string(rc) +
                        ")");
    return false;
  }
  return true;
}

bool EditClient(QWidget* parent, const Edict& edict, std::string* failure) {
  SelectClientArgs args;
  args.edict = &edict;
  auto record = SelectClient(parent, args);
  // With no client picked, the edit is not started and `failure` stays as it was.
  return record && EditClientRecord(parent, edict, *record, failure);
}

}  // namespace talvo::clients::gui
