#include "ui/busy_box.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <utility>

#include "ui/modal.h"
#include "ui/text.h"
#include "ui/text_labels.h"

namespace talvo::ui {

namespace {
int int_property(const QWidget* w, const char* name, int fallback) {
  if (!w) return fallback;
  bool ok = false;
  int v = w->property(name).toInt(&ok);
  return ok ? v : fallback;
}
// The long work starts as soon as the window is open and lets it repaint only
// at its next status: wait (briefly) until the window system shows the
// window, then paint it, so its message is there from the start.
void paint_at_once(QWidget* w) {
  QElapsedTimer waited;
  waited.start();
  QWindow* handle = w->windowHandle();
  update_display();
  while (handle && !handle->isExposed() && waited.elapsed() < 1000) {
    QThread::msleep(5);
    update_display();
  }
  w->repaint();
  update_display();
}

}  // namespace

int max_width(const QWidget* w) { return int_property(w, "maxw", kDefaultMaxw); }
int max_height(const QWidget* w) { return int_property(w, "maxh", kDefaultMaxh); }

BusyWindow::BusyWindow(QWidget* parent, std::function<void()> abort)
    : QWidget(parent, Qt::Dialog), abort_(std::move(abort)) {}

void BusyWindow::closeEvent(QCloseEvent* event) {
  if (abort_) {
    event->ignore();
    abort_();
  } else {
    event->accept();  // hides; the owning BusyBox deletes it
  }
}

BusyBox::BusyBox(QWidget* parent, std::string_view message, Abort abort)
    : parent_(parent), abort_(std::move(abort)) {
  create(message);
}

BusyBox::BusyBox(QWidget* parent, Abort abort) : parent_(parent), abort_(std::move(abort)) {}

BusyBox::~BusyBox() {
  // The window may already be gone with its parent; QPointer knows.
  delete window_.data();
}

void BusyBox::create(std::string_view message) {
  opened_ = true;
  message_width_ = max_width(parent_) - 200;

  auto* w = new BusyWindow(parent_, abort_);
  window_ = w;
  w->setObjectName("busyWindow");
  w->setWindowTitle("Busy...");
  if (parent_) {
    w->setGeometry(parent_->geometry());
  } else {
    w->resize(max_width(nullptr), max_height(nullptr));
  }

  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* padding = new QVBoxLayout;
  padding->setContentsMargins(100, 100, 100, 100);
  auto* text = new WrappingLabel(latin1(message), w);
  text->setObjectName("busyMessage");
  text->setFont(QFont("Helvetica", 32));
  text->setAlignment(Qt::AlignCenter);
  text->setMaximumWidth(message_width_);
  padding->addWidget(text, 1, Qt::AlignHCenter);
  layout->addLayout(padding, 1);
  message_ = text;

  if (abort_) {
    auto* quit = new QPushButton("Quit process", w);
    quit->setObjectName("quitProcess");
    // Pressing it only asks the work to stop; the abort action decides the rest.
    QObject::connect(quit, &QPushButton::clicked, w, [abort = abort_] { abort(); });
    layout->addWidget(quit, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
  }

  auto* status = new ElidedLabel(w);
  status->setObjectName("busyStatus");
  status->setContentsMargins(6, 3, 6, 3);
  status->setFrameShape(QFrame::StyledPanel);
  status->setFrameShadow(QFrame::Sunken);
  layout->addWidget(status);
  status_ = status;

  // The input grab: while the busy window is open it alone takes input.
  w->setWindowModality(Qt::ApplicationModal);
  w->show();
  // However long its texts, it keeps the parent's place and size.
  if (parent_) w->setGeometry(parent_->geometry());
  paint_at_once(w);
}

void BusyBox::open(std::string_view message) {
  if (!opened_) {
    create(message);
  } else {
    newmessage(message);
  }
}

void BusyBox::newmessage(std::string_view message) {
  if (window_ && window_->isVisible() && message_) message_->setText(latin1(message));
  update_display();
}

void BusyBox::newstatus(std::string_view status) {
  if (window_ && window_->isVisible() && status_) status_->setText(latin1(status));
  update_display();
}

void BusyBox::destroy() {
  delete window_.data();
  opened_ = true;  // a destroyed box never reopens
}

}  // namespace talvo::ui
