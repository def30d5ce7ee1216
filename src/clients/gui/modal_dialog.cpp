/*
 * Builds small application-modal dialogs and runs them in a local event loop. Both kinds, the
 * button dialog and PromptDialog, widen themselves to their title with fit_title and then go
 * through run_dialog, where the finished signal quits the loop. The answer comes back by two
 * routes: run_button_dialog notes the index of the clicked button in a local variable, while
 * PromptDialog::run reads the entry after an accepted result.
 */
#include "clients/gui/modal_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/modal.h"
#include "ui/text.h"

namespace talvo::clients::gui {

namespace {
const QColor kPink(0xFF, 0xC0, 0xCB);
}

// QDialog emits finished for accept and for reject, so one connection serves both outcomes. The
// dialog is hidden, not destroyed, which is why PromptDialog::run can still read its entry
// afterwards.
int run_dialog(QDialog& dialog) {
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.setWindowModality(Qt::ApplicationModal);
  ui::run_modal(&dialog, loop);
  dialog.hide();
  return dialog.result();
}

void fit_title(QDialog& dialog) {
  // The title bar also holds the window manager's buttons and margins.
  constexpr int kTitleBarExtra = 140;
  const int title = QFontMetrics(QApplication::font()).horizontalAdvance(dialog.windowTitle());
  // A larger minimum set earlier is kept: a 200 pixel title asks for 340, but a dialog that
  // already has a minimum of 400 stays at 400.
  dialog.setMinimumWidth(std::max(dialog.minimumWidth(), title + kTitleBarExtra));
}

void set_error_look(QLineEdit* entry, bool error) {
  QPalette p = entry->palette();
  // The normal colour comes from the application's palette, because the entry's own palette may
  // still hold the pink of an earlier call.
  p.setColor(QPalette::Base, error ? kPink : QApplication::palette(entry).color(QPalette::Base));
  entry->setPalette(p);
}

// No flag is kept. The background colour itself is the error state, so this and set_error_look
// must use the same colour.
bool has_error_look(const QLineEdit* entry) { return entry->palette().color(QPalette::Base) == kPink; }

QFont fixed_font(std::string_view description) {
  QFont fallback("Monospace", 11);
  fallback.setStyleHint(QFont::TypeWriter);
  QFont f = ui::font_from_text(description, fallback);
  // The hints are set again here because they steer Qt's substitution for the font that is
  // returned, whichever one that is.
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  return f;
}

// Every button accepts the dialog, so QDialog::result() cannot tell them apart; the index noted by
// the click handler does. Escape or closing leaves it empty.
std::optional<std::size_t> run_button_dialog(QWidget* parent, const ButtonDialogLayout& spec) {
  QDialog dialog(parent);
  dialog.setObjectName(QString::fromStdString(spec.object_name));
  dialog.setWindowTitle(ui::latin1(spec.title));
  auto* layout = new QVBoxLayout(&dialog);
  auto* message = new QLabel(ui::latin1(spec.message), &dialog);
  message->setObjectName("message");
  message->setWordWrap(true);
  message->setAlignment(Qt::AlignCenter);
  layout->addWidget(message);

  // The casts give both branches one common type. The row has no parent until addLayout hands it
  // to the dialog's layout.
  QBoxLayout* row = spec.orientation == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout)
                                                       : static_cast<QBoxLayout*>(new QVBoxLayout);
  layout->addLayout(row);
  std::optional<std::size_t> pressed;
  QPushButton* first_focus = nullptr;
  for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
    auto* b = new QPushButton(ui::latin1(spec.buttons[i]), &dialog);
    b->setObjectName(ui::latin1(spec.buttons[i]));
    if (spec.button_font) b->setFont(*spec.button_font);
    // An empty default_button equals no index, so then no button is the default. Auto-default is
    // on for push buttons in a QDialog, and must be switched off or a focused button would take
    // Return.
    const bool is_default = spec.default_button == i;
    b->setAutoDefault(is_default);
    b->setDefault(is_default);
    if (is_default) first_focus = b;
    // The index is captured by value because the loop moves on. The references stay valid because
    // the dialog runs and ends inside this function.
    QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &pressed, i] {
      pressed = i;
      dialog.accept();
    });
    row->addWidget(b);
  }
  if (first_focus) first_focus->setFocus();
  fit_title(dialog);
  if (spec.position) dialog.move(*spec.position);
  run_dialog(dialog);
  return pressed;
}

PromptDialog::PromptDialog(QWidget* parent, std::string_view title, std::string_view initial)
    : QDialog(parent) {
  setWindowTitle(ui::latin1(title));
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setObjectName("label");
  label_->hide();
  entry_ = new QLineEdit(ui::latin1(initial), this);
  entry_->setObjectName("entry");
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("OK");
  ok_->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("Cancel");
  cancel->setAutoDefault(false);
  layout->addWidget(label_);
  layout->addWidget(entry_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  // OK goes through try_ok so that the acceptance test can refuse it; Cancel rejects directly and
  // skips the test.
  connect(ok_, &QPushButton::clicked, this, &PromptDialog::try_ok);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  entry_->setFocus();
}

void PromptDialog::add_top(QWidget* widget) {
  widget->setParent(this);
  // Inserting at the label's index puts later widgets below earlier ones: adding A and then B
  // gives A, B, label. The cast relies on the constructor's QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(label_), widget);
}

void PromptDialog::set_label(std::string_view text) {
  label_->setText(ui::latin1(text));
  label_->setVisible(!text.empty());
}

void PromptDialog::set_entry_chars(int chars) {
  // The entry's font is measured at the time of the call, so set the font first.
  QFontMetrics fm(entry_->font());
  entry_->setMinimumWidth(fm.horizontalAdvance(QString(chars, QChar('0'))) + 12);
}

// The test runs on changes only, so the initial text keeps its look until it is edited. Each call
// adds a connection, whereas set_accept_test replaces the earlier test.
void PromptDialog::set_look_test(std::function<bool(const std::string&)> ok_look) {
  connect(entry_, &QLineEdit::textChanged, this, [this, ok_look = std::move(ok_look)](const QString& text) {
    set_error_look(entry_, !ok_look(ui::bytes(text)));
  });
}

void PromptDialog::set_accept_test(std::function<bool(const std::string&)> accept) {
  accept_ = std::move(accept);
}

void PromptDialog::try_ok() {
  // An entry that fails the test leaves the dialog open, without a message,
  // and the entry takes the keys again, so the corrected text takes Return.
  if (accept_ && !accept_(ui::bytes(entry_->text()))) {
    entry_->setFocus(Qt::OtherFocusReason);
    return;
  }
  accept();
}

std::optional<std::string> PromptDialog::run() {
  fit_title(*this);
  if (run_dialog(*this) != QDialog::Accepted) return std::nullopt;
  return ui::bytes(entry_->text());
}

}  // namespace talvo::clients::gui
