#pragma once
// Acts on the program's modal dialogs in place of an operator: each dialog,
// once shown, gets the next step of the script. A dialog shown after the
// script ran out is rejected, so a faulty flow ends instead of waiting.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "support/qt_app.h"

namespace talvo::testing {

class DialogScript {
 public:
  using Step = std::function<void(QDialog*)>;

  explicit DialogScript(std::vector<Step> steps)
      : steps_(steps.begin(), steps.end()), guard_([this](QWidget* w) { run(w); }) {}

  // Window titles of the dialogs shown, in order.
  const std::vector<QString>& titles() const { return titles_; }
  bool finished() const { return steps_.empty(); }

 private:
  void run(QWidget* w) {
    auto* dialog = qobject_cast<QDialog*>(w);
    ASSERT_NE(dialog, nullptr);
    titles_.push_back(dialog->windowTitle());
    if (steps_.empty()) {
      ADD_FAILURE() << "unexpected dialog " << dialog->windowTitle().toStdString();
      dialog->reject();
      return;
    }
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step(dialog);
  }

  std::deque<Step> steps_;
  std::vector<QString> titles_;
  ShownHookGuard guard_;
};

inline QPushButton* button(QDialog* d, const char* name) {
  auto* b = d->findChild<QPushButton*>(name);
  EXPECT_NE(b, nullptr) << name;
  return b;
}

inline QLineEdit* entry(QDialog* d) { return d->findChild<QLineEdit*>("entry"); }

// Replaces the entry's text by typing, as an operator would.
inline void retype(QLineEdit* e, const QString& text) {
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  QTest::keyClicks(e, text);
}

inline void press(QDialog* d, const char* name) { QTest::mouseClick(button(d, name), Qt::LeftButton); }

inline void cancel(QDialog* d) { press(d, "Cancel"); }

}  // namespace talvo::testing
