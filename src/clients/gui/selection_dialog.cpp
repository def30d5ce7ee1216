/*
 * Shows lines in a modal list and reports which button ended it and what was selected. The
 * buttons, a double click, Escape and closing the window all lead to one finish lambda, which
 * fills the outcome and quits the local event loop. SelectionWindow supports this by turning
 * reject and close into signals, and it holds its geometry once pin has been called.
 */
#include "clients/gui/selection_dialog.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/busy_box.h"
#include "ui/modal.h"
#include "ui/text.h"

namespace talvo::clients::gui {

namespace {
// Focus alone makes no line current: a list opened without a preselected
// line shows none as chosen until the operator picks one (the arrow keys
// then start at the first line).
class ClientList : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  void focusInEvent(QFocusEvent* event) override {
    // The base class makes the first item current when there is none, so the earlier state has to
    // be sampled before calling it.
    const bool had_current = currentIndex().isValid();
    QListWidget::focusInEvent(event);
    if (!had_current && selectedItems().isEmpty()) selectionModel()->clearCurrentIndex();
  }
};
}  // namespace

SelectionWindow::SelectionWindow(QWidget* root) : QDialog(root) {
  // Closing this window must not count as closing the application's last window, which would quit
  // the program.
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowModality(Qt::ApplicationModal);
}

void SelectionWindow::snap_back() {
  // Before pin the rectangle is null, so the first placement passes. The flag stops recursion,
  // since setGeometry can itself raise move and resize events.
  if (pinned_.isNull() || snapping_ || geometry() == pinned_) return;
  snapping_ = true;
  setGeometry(pinned_);
  snapping_ = false;
}

void SelectionWindow::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  snap_back();
}

void SelectionWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  snap_back();
}

void SelectionWindow::closeEvent(QCloseEvent* event) {
  // QDialog's own handler is not called: it would go through reject, and the close would be
  // reported as Cancel.
  event->accept();
  emit closedByWindowManager();
}

QFont list_font(std::optional<std::string> fixfont) {
  QFont fallback = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  QFont f = ui::font_from_text(fixfont.value_or(""), fallback);
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  return f;
}

SelectionOutcome run_selection_dialog(QWidget* root, std::string_view title,
                                      const std::vector<std::string>& lines,
                                      const std::optional<std::string>& preselect, const QFont& font) {
  SelectionOutcome outcome;
  // The outcome and the loop are declared before the window, so they outlive it and the handlers
  // that refer to them.
  QEventLoop loop;
  SelectionWindow window(root);
  window.setObjectName("selectClient");
  window.setWindowTitle(ui::latin1(title));

  auto* layout = new QVBoxLayout(&window);
  auto* list = new ClientList(&window);
  list->setObjectName("clientList");
  list->setFont(font);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  for (const std::string& line : lines) list->addItem(ui::latin1(line));
  if (preselect) {
    QString wanted = ui::latin1(*preselect);
    for (int i = 0; i < list->count(); ++i) {
      // The first equal line wins; without a match the list opens with nothing selected.
      if (list->item(i)->text() == wanted) {
        list->setCurrentRow(i);
        list->scrollToItem(list->item(i), QAbstractItemView::PositionAtCenter);
        break;
      }
    }
  }
  layout->addWidget(list, 1);

  // The selection is recorded for Cancel and closing too, so callers must check the button before
  // using the selected lines.
  auto finish = [&](std::optional<std::string> button) {
    outcome.button = std::move(button);
    outcome.selected.clear();
    for (QListWidgetItem* item : list->selectedItems()) outcome.selected.push_back(ui::bytes(item->text()));
    loop.quit();
  };
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton("OK", &window);
  ok->setObjectName("ok");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", &window);
  cancel->setObjectName("cancel");
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, &window, [&] { finish("OK"); });
  QObject::connect(cancel, &QPushButton::clicked, &window, [&] { finish("Cancel"); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, &window, [&](QListWidgetItem* item) {
    // The clicked item is selected explicitly, because finish reads the selection and not the
    // item.
    list->setCurrentItem(item);
    item->setSelected(true);
    finish("OK");
  });
  QObject::connect(&window, &SelectionWindow::closedByWindowManager, &window, [&] { finish(std::nullopt); });
  QObject::connect(&window, &SelectionWindow::cancelled, &window, [&] { finish("Cancel"); });

  // A root of 1024 by 768 gives a window of 1024 by 678 at 0, 25.
  window.setGeometry(0, 25, ui::max_width(root), ui::max_height(root) - 90);
  window.show();
  // Pinning comes after show, so that the geometry of the shown window is the one kept.
  window.pin();
  ui::run_modal(&window, loop);
  window.hide();
  return outcome;
}

}  // namespace talvo::clients::gui
