#pragma once
// The busy window: covers its parent while long work runs, with a large
// message, a status line and, when the caller wants one, a "Quit process"
// button that calls the caller's abort action.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "core/progress.h"

class QLabel;
class QPushButton;

namespace talvo::ui {

// The window itself; closing it through the window manager calls the abort
// action when there is one and otherwise closes it.
class BusyWindow : public QWidget {
  Q_OBJECT
 public:
  BusyWindow(QWidget* parent, std::function<void()> abort);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> abort_;
};

class BusyBox final : public Progress {
 public:
  using Abort = std::function<void()>;

  // Opens the window at once over `parent` with `message`.
  BusyBox(QWidget* parent, std::string_view message, Abort abort = {});
  // A box that opens on the first open() (for work that reports through the
  // Progress interface and decides itself whether it needs a window).
  explicit BusyBox(QWidget* parent, Abort abort = {});
  ~BusyBox() override;
  BusyBox(const BusyBox&) = delete;
  BusyBox& operator=(const BusyBox&) = delete;

  // Once the window is gone (destroyed, or closed by the operator when there
  // is no abort action) these only process pending events: the work goes on
  // without a window and nothing reopens it.
  void newmessage(std::string_view message) override;
  void newstatus(std::string_view status) override;
  void destroy();

  // Progress: open() shows the window with `message` (or replaces the message
  // of an open one), close() is destroy().
  void open(std::string_view message) override;
  void close() override { destroy(); }

  bool is_open() const { return window_ && window_->isVisible(); }
  QWidget* window() const { return window_.data(); }
  // The width at which the message wraps: the parent's maxw less 200.
  int message_width() const { return message_width_; }

 private:
  void create(std::string_view message);

  QWidget* parent_;
  Abort abort_;
  bool opened_ = false;
  int message_width_ = 0;
  QPointer<BusyWindow> window_;
  QPointer<QLabel> message_;
  QPointer<QLabel> status_;
};

// The root window's maximum sizes, carried as properties "maxw" and "maxh".
inline constexpr int kDefaultMaxw = 800;
inline constexpr int kDefaultMaxh = 600;
int max_width(const QWidget* w);
int max_height(const QWidget* w);

}  // namespace talvo::ui
