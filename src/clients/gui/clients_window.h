#pragma once
// The window of the talvo-clients program: one button per registry dialog
// and a line that tells what the last one gave.
#include <QWidget>

#include "core/edict.h"

class QLabel;

namespace talvo::clients::gui {

class ClientsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit ClientsWindow(Edict edict, QWidget* parent = nullptr);

  void new_client();
  void edit_client();
  void protocol_class();
  void screen_layout();

  QLabel* outcome() const { return outcome_; }

 protected:
  // While one of its dialogs runs the window cannot be closed.
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs one button's action with every button inactive, so no second
  // dialog stacks on the first.
  void run_action(void (ClientsWindow::*action)());
  void tell(const std::string& text);

  Edict edict_;
  QLabel* outcome_;
  QWidget* buttons_;
  bool running_ = false;
};

}  // namespace talvo::clients::gui
