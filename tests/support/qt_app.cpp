/*
 * Ties one QApplication to googletest's global set-up and tear-down, and offers helpers for root
 * windows and the shown hook.
 */
#include "support/qt_app.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "ui/modal.h"

namespace talvo::testing {

namespace {
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps references to argc and argv, so both must outlive it.
    static int argc = 1;
    static char name[] = "talvo-gui-test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

// Registration happens during static initialisation, before main can run the tests; googletest
// then owns and deletes the environment.
[[maybe_unused]] const auto* registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

std::unique_ptr<QWidget> make_root(int maxw, int maxh) {
  auto root = std::make_unique<QWidget>();
  root->setObjectName("root");
  root->setProperty("maxw", maxw);
  root->setProperty("maxh", maxh);
  root->setGeometry(40, 50, 800, 600);
  root->show();
  return root;
}

ShownHookGuard::ShownHookGuard(std::function<void(QWidget*)> hook) { ui::set_shown_hook(std::move(hook)); }
ShownHookGuard::~ShownHookGuard() { ui::set_shown_hook({}); }

}  // namespace talvo::testing
