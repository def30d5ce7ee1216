/*
 * Offers protocol classes and layouts as buttons and turns the pressed position back into a code.
 * The cancel button is appended after the real choices, so an index at or past their count means
 * cancel and is treated like a closed window.
 */
#include "clients/gui/protocol_dialogs.h"

#include <QFont>
#include <iostream>

#include "clients/gui/modal_dialog.h"
#include "clients/protocols.h"

namespace talvo::clients::gui {

std::optional<std::string> SelectProtocol(QWidget* parent, std::string_view message,
                                          std::optional<std::string_view> cancel) {
  ButtonDialogLayout spec;
  spec.title = "Choosing protocol class";
  spec.message = std::string(message);
  // The buttons follow choices while the result is read from vals, so the two tables must keep the
  // same order.
  for (auto name : choices) spec.buttons.emplace_back(name);
  if (cancel) spec.buttons.emplace_back(*cancel);
  spec.position = QPoint(0, 60);
  spec.object_name = "selectProtocol";
  auto pressed = run_button_dialog(parent, spec);
  if (!pressed || *pressed >= vals.size()) return std::nullopt;
  return std::string(vals[*pressed]);
}

std::optional<std::string> GetLayoutSelection(QWidget* parent, std::string_view cls, const Edict& edict,
                                              std::optional<std::string_view> cancel) {
  const auto offered = LayoutChoices(cls, edict);
  if (offered.empty()) {
    std::cout << "No stages template for protocol class " + std::string(cls) + "; using layout " +
                     layout_list().front() + "\n";
    return GetLayoutCode(std::int64_t{0});
  }
  ButtonDialogLayout spec;
  spec.title = "Choose layout";
  spec.message = "Select layout";
  for (const auto& choice : offered) spec.buttons.push_back(choice.button);
  if (cancel) spec.buttons.emplace_back(*cancel);
  spec.orientation = Qt::Vertical;
  // The layout holds only a pointer to the font, so this local must live until run_button_dialog
  // returns.
  const QFont font = fixed_font("Lucida Console 12");
  spec.button_font = &font;
  spec.position = QPoint(50, 50);
  spec.object_name = "layoutSelection";
  auto pressed = run_button_dialog(parent, spec);
  // With two layouts offered, indexes 0 and 1 are choices and 2 is the cancel button.
  if (!pressed || *pressed >= offered.size()) return std::nullopt;
  return LayoutCodeFromButton(offered[*pressed].button);
}

}  // namespace talvo::clients::gui
