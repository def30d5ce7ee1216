#pragma once
// The small dialogs of the client registry: a row or column of buttons under
// a message, and a prompt with one entry field. Each runs modally through
// ui::run_modal, so tests can act on it once it is shown.
#include <QDialog>
#include <QPoint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QFont;

namespace talvo::clients::gui {

// Shows `dialog` application-modal and runs its loop until it is finished
// (a button, Escape or the window's close). Returns QDialog::result().
int run_dialog(QDialog& dialog);

// Makes the dialog at least as wide as its title needs on a title bar.
void fit_title(QDialog& dialog);

// Shows a line edit's text on the error (pink) background or the normal one.
void set_error_look(QLineEdit* entry, bool error);
bool has_error_look(const QLineEdit* entry);

// A fixed-pitch font from a description such as "Lucida Console 11"; when the
// family is missing the toolkit substitutes another fixed-pitch one.
QFont fixed_font(std::string_view description);

struct ButtonDialogLayout {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  Qt::Orientation orientation = Qt::Horizontal;
  const QFont* button_font = nullptr;
  // The button that Return presses and that has the focus at first.
  std::optional<std::size_t> default_button;
  // The top-left corner; without one the dialog is centred over its parent.
  std::optional<QPoint> position;
  std::string object_name = "buttonDialog";
};

// The position of the pressed button, or nothing when the window was closed.
std::optional<std::size_t> run_button_dialog(QWidget* parent, const ButtonDialogLayout& spec);

// A prompt: optional widgets above, a label, one entry field, "OK" and
// "Cancel". OK ends the dialog only when the acceptance test passes; after
// every change the look test decides the entry's background.
class PromptDialog : public QDialog {
  Q_OBJECT
 public:
  PromptDialog(QWidget* parent, std::string_view title, std::string_view initial);

  // Places a widget above the label (the dialog takes it over).
  void add_top(QWidget* widget);
  void set_label(std::string_view text);
  // Entry width in characters of the entry's font.
  void set_entry_chars(int chars);
  void set_look_test(std::function<bool(const std::string&)> ok_look);
  void set_accept_test(std::function<bool(const std::string&)> accept);
  QLineEdit* entry() const { return entry_; }

  // The entry text once OK ended the dialog; nothing for Cancel or closing.
  std::optional<std::string> run();

 private:
  void try_ok();

  QLabel* label_;
  QLineEdit* entry_;
  QPushButton* ok_;
  std::function<bool(const std::string&)> accept_;
};

}  // namespace talvo::clients::gui
