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

 private:
  void tell(const std::string& text);

  Edict edict_;
  QLabel* outcome_;
};

}  // namespace talvo::clients::gui
