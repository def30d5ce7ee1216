#include "ui/modal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <utility>

namespace talvo::ui {

namespace {
ShownHook& hook() {
  static ShownHook h;
  return h;
}
}  // namespace

ShownHook set_shown_hook(ShownHook h) { return std::exchange(hook(), std::move(h)); }

void run_modal(QWidget* window, QEventLoop& loop) {
  window->show();
  window->raise();
  window->activateWindow();
  if (hook()) {
    // Queued, so the hook runs once the loop below is running and may end it.
    QPointer<QWidget> guard(window);
    QMetaObject::invokeMethod(
        &loop,
        [guard] {
          // A copy: the hook may replace itself while it runs.
          if (ShownHook h = hook(); guard && h) h(guard.data());
        },
        Qt::QueuedConnection);
  }
  loop.exec();
}

void update_display() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace talvo::ui
