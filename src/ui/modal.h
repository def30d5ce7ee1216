#pragma once
// Modal loops of the program's dialogs. Every dialog runs through run_modal(),
// which calls the shown hook once the window is on screen and its loop runs,
// so a test can act on the dialog in place of an operator.
#include <functional>

class QEventLoop;
class QWidget;

namespace talvo::ui {

using ShownHook = std::function<void(QWidget*)>;

// Installs the hook called for every modal window once it is shown (empty to
// remove it). Returns the previous hook.
ShownHook set_shown_hook(ShownHook hook);

// Shows `window`, then runs `loop` until something quits it. The hook, if any,
// runs inside the loop, right after it starts.
void run_modal(QWidget* window, QEventLoop& loop);

// Processes the pending window events (a forced display update).
void update_display();

}  // namespace talvo::ui
