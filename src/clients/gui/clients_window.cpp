/*
 * Shows a small window whose buttons start the client and protocol dialogs and whose label tells
 * how the last action ended. A click goes through run_action, which admits one action at a time,
 * to a member function that runs its dialogs to the end and reports through tell. The environment
 * record is kept from construction and passed to the actions that need it.
 */
#include "clients/gui/clients_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "clients/gui/client_editing.h"
#include "clients/gui/protocol_dialogs.h"
#include "clients/protocols.h"
#include "ui/text.h"

namespace talvo::clients::gui {

ClientsWindow::ClientsWindow(Edict edict, QWidget* parent) : QWidget(parent), edict_(std::move(edict)) {
  setObjectName("clientsWindow");
  setWindowTitle("Talvo clients");
  // The dialogs size and place their busy windows from these, as under the
  // suite's root window.
  setProperty("maxw", 800);
  setProperty("maxh", 600);
  auto* layout = new QVBoxLayout(this);
  // The buttons share a widget of their own, so run_action can disable them together without
  // greying the outcome label.
  buttons_ = new QWidget(this);
  auto* button_column = new QVBoxLayout(buttons_);
  button_column->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(buttons_);
  const std::pair<const char*, void (ClientsWindow::*)()> actions[] = {
      {"New client\u2026", &ClientsWindow::new_client},
      {"Edit client\u2026", &ClientsWindow::edit_client},
      {"Protocol class\u2026", &ClientsWindow::protocol_class},
      {"Screen layout\u2026", &ClientsWindow::screen_layout},
  };
  // These names pair with `actions` by position, so an entry added to one table needs its partner
  // in the other.
  const char* names[] = {"newClient", "editClient", "protocolClass", "screenLayout"};
  int i = 0;
  for (const auto& [text, action] : actions) {
    auto* b = new QPushButton(QString::fromUtf8(text), buttons_);
    b->setObjectName(names[i++]);
    // `action` is captured by value because the table is local to the constructor and gone by the
    // time of a click.
    connect(b, &QPushButton::clicked, this, [this, action] { run_action(action); });
    button_column->addWidget(b);
  }
  outcome_ = new QLabel(this);
  outcome_->setObjectName("outcome");
  outcome_->setMinimumWidth(360);
  outcome_->setWordWrap(true);
  layout->addWidget(outcome_);
  const std::string data = edict_.get("DATAPATH").value_or("");
  auto* where = new QLabel(ui::latin1("Clients in " + data), this);
  where->setObjectName("dataPath");
  layout->addWidget(where);
}

// Modal dialogs run their own event loop, so events can still reach this window before an action
// returns; the flag turns a second start away.
void ClientsWindow::run_action(void (ClientsWindow::*action)()) {
  if (running_) return;
  running_ = true;
  buttons_->setEnabled(false);
  (this->*action)();
  buttons_->setEnabled(true);
  running_ = false;
}

// A running action still needs this window as parent of its dialogs and for its outcome, so
// closing waits until it has returned.
void ClientsWindow::closeEvent(QCloseEvent* event) {
  if (running_)
    event->ignore();
  else
    QWidget::closeEvent(event);
}

void ClientsWindow::tell(const std::string& text) {
  outcome_->setText(ui::latin1(text));
  // A wrapped outcome needs more height than the window had: it grows.
  layout()->activate();
  // The layout is activated first so that this height is worked out with the new text. The window
  // grows but does not shrink again after a shorter outcome.
  const int needed = layout()->totalHeightForWidth(width());
  if (needed > height()) resize(width(), needed);
}

void ClientsWindow::new_client() {
  std::string failure;
  auto record = CreateNewClient(this, edict_, kCreateTitle, nullptr, &failure);
  if (record) return tell("Created client " + record->at("client.clientid"));
  // CreateNewClient leaves `failure` empty on a cancel, which is how the two outcomes are told
  // apart.
  tell(failure.empty() ? "No client created" : "No client created: " + failure);
}

void ClientsWindow::edit_client() {
  std::string failure;
  // This text appears only when both the record and the index were written.
  if (EditClient(this, edict_, &failure)) return tell("Client edited");
  tell(failure.empty() ? "No client edited" : "No client edited: " + failure);
}

void ClientsWindow::protocol_class() {
  auto code = SelectProtocol(this, kProtocolMessage, "Cancel");
  // A code without a name shows empty brackets.
  tell(code ? "Protocol class " + *code + " (" + ProtocolName(*code).value_or("") + ")"
            : "No protocol class chosen");
}

// The chosen class decides which layouts are asked for next. The result is just shown in the
// label; nothing is stored here.
void ClientsWindow::screen_layout() {
  auto cls = SelectProtocol(this, "Choose the protocol class of the layout", "Cancel");
  if (!cls) return tell("No protocol class chosen");
  auto code = GetLayoutSelection(this, *cls, edict_, "Cancel");
  if (!code) return tell("No layout chosen");
  tell("Layout " + *code + " for " + *cls + ": " + GetLayoutTitle(*code, true) + " / " +
       GetLayoutTitle(*code));
}

}  // namespace talvo::clients::gui
