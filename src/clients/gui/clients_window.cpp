#include "clients/gui/clients_window.h"

#include <QLabel>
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
  const std::pair<const char*, void (ClientsWindow::*)()> actions[] = {
      {"New client\u2026", &ClientsWindow::new_client},
      {"Edit client\u2026", &ClientsWindow::edit_client},
      {"Protocol class\u2026", &ClientsWindow::protocol_class},
      {"Screen layout\u2026", &ClientsWindow::screen_layout},
  };
  const char* names[] = {"newClient", "editClient", "protocolClass", "screenLayout"};
  int i = 0;
  for (const auto& [text, action] : actions) {
    auto* b = new QPushButton(QString::fromUtf8(text), this);
    b->setObjectName(names[i++]);
    connect(b, &QPushButton::clicked, this, action);
    layout->addWidget(b);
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

void ClientsWindow::tell(const std::string& text) { outcome_->setText(ui::latin1(text)); }

void ClientsWindow::new_client() {
  auto record = CreateNewClient(this, edict_);
  tell(record ? "Created client " + record->at("client.clientid") : "No client created");
}

void ClientsWindow::edit_client() { tell(EditClient(this, edict_) ? "Client edited" : "No client edited"); }

void ClientsWindow::protocol_class() {
  auto code = SelectProtocol(this, kProtocolMessage, "Cancel");
  tell(code ? "Protocol class " + *code + " (" + ProtocolName(*code).value_or("") + ")"
            : "No protocol class chosen");
}

void ClientsWindow::screen_layout() {
  auto cls = SelectProtocol(this, "Choose the protocol class of the layout", "Cancel");
  if (!cls) return tell("No protocol class chosen");
  auto code = GetLayoutSelection(this, *cls, edict_, "Cancel");
  if (!code) return tell("No layout chosen");
  tell("Layout " + *code + " for " + *cls + ": " + GetLayoutTitle(*code, true) + " / " +
       GetLayoutTitle(*code));
}

}  // namespace talvo::clients::gui
