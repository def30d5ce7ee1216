#pragma once
// Choosing a protocol class and a screen layout in small button dialogs.
#include <optional>
#include <string>
#include <string_view>

#include "core/edict.h"

class QWidget;

namespace talvo::clients::gui {

inline constexpr std::string_view kProtocolMessage = "Choose protocol class for this client";

// One button per class name in table order, then `cancel` when given. The
// chosen class code, or nothing for the cancel button or closing.
std::optional<std::string> SelectProtocol(QWidget* parent, std::string_view message = kProtocolMessage,
                                          std::optional<std::string_view> cancel = std::nullopt);

// The layouts whose stages template exists for class `cls` under
// PROGRAMPATH, as stacked buttons. The chosen layout code, or nothing for the
// cancel button or closing. When no layout has a template, the first
// layout's code, with a line on standard output and no dialog.
std::optional<std::string> GetLayoutSelection(QWidget* parent, std::string_view cls, const Edict& edict,
                                              std::optional<std::string_view> cancel = std::nullopt);

}  // namespace talvo::clients::gui
