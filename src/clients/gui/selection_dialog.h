#pragma once
// The modal list dialog of the client choices: a list of lines in a fixed
// font, "OK" and "Cancel", placed over the root and pinned there.
#include <QDialog>
#include <QFont>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QListWidget;

namespace talvo::clients::gui {

// What ended the dialog and what was selected at that moment.
struct SelectionOutcome {
  std::optional<std::string> button;  // "OK" or "Cancel"; nothing when the window was closed
  std::vector<std::string> selected;  // the selected lines
};

// The dialog window: a transient of the root, application-modal. It keeps the
// geometry it had when shown; a move or resize puts it back. Return presses
// OK (the default button), Escape acts as Cancel.
class SelectionWindow : public QDialog {
  Q_OBJECT
 public:
  explicit SelectionWindow(QWidget* root);
  void reject() override { emit cancelled(); }
  void pin() { pinned_ = geometry(); }
  const QRect& pinned() const { return pinned_; }

 signals:
  void closedByWindowManager();
  void cancelled();

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void snap_back();
  QRect pinned_;
  bool snapping_ = false;
};

// Runs the dialog: `lines` as items, `preselect` selected when a line equals
// it, a double click ending it as OK with that line. Its size comes from the
// root's maxw and maxh (maxw by maxh less 90, at 0, 25).
SelectionOutcome run_selection_dialog(QWidget* root, std::string_view title,
                                      const std::vector<std::string>& lines,
                                      const std::optional<std::string>& preselect, const QFont& font);

// The fixed font of lists from an environment record's FIXFONT, asking for a
// fixed-pitch fallback where the named family is missing.
QFont list_font(std::optional<std::string> fixfont);

}  // namespace talvo::clients::gui
