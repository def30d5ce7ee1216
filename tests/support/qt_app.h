#pragma once
// GUI test binaries link qt_app.cpp: one QApplication for the whole binary,
// made before the first test and deleted after the last.
#include <QWidget>
#include <functional>
#include <memory>

namespace talvo::testing {

// A root window as the program makes one: maxw and maxh set, shown.
std::unique_ptr<QWidget> make_root(int maxw = 800, int maxh = 600);

// Installs the shown hook for the object's lifetime and removes it after.
class ShownHookGuard {
 public:
  explicit ShownHookGuard(std::function<void(QWidget*)> hook);
  ~ShownHookGuard();
  ShownHookGuard(const ShownHookGuard&) = delete;
  ShownHookGuard& operator=(const ShownHookGuard&) = delete;
};

}  // namespace talvo::testing
