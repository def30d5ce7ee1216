/*
 * Catches what the program writes to its output streams, shows it in a diagnostic window and
 * appends it to a log file. A CaptureBuf takes the place of a stream's buffer, gathers characters
 * and on each sync passes them to diag_write, which makes the window when there is none. The
 * window, the captures and the flags live in one static State that the functions here share.
 * Take_* starts a capture and Restore_* or Goodbye ends it; in between the window may be
 * dismissed, and the next write makes a new one.
 */
#include "ui/diagnostics.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <iostream>
#include <memory>

#include "platform/calendar.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "ui/modal.h"
#include "ui/text.h"

namespace talvo::ui {

namespace {

// The window's close through the window manager forgets it (Dbg_kill_topwin).
class DiagWindow : public QWidget {
 public:
  // Closing this window as the last one must not end the application.
  DiagWindow() { setAttribute(Qt::WA_QuitOnClose, false); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    // Only hides the window and sets it aside: deleting it here would destroy the object whose
    // handler is running.
    Dbg_kill_topwin();
  }
};

// The QPointers turn null when Qt deletes a widget, so testing them is enough to know whether it
// still exists. Captured output reaches widgets directly, so it has to be written on the GUI
// thread.
struct State {
  QPointer<QWidget> window;
  QPointer<QPlainTextEdit> text;
  // A forgotten window waits here until it is safe to delete (its own button
  // handler may still be running when it is forgotten).
  QPointer<QWidget> discarded;
  QPointer<QWidget> root;
  bool advanced = false;
  // Whether the next piece begins a line and so gets its stream's mark.
  bool at_line_start = true;
  // True while diag_write fills and shows the window; CaptureBuf::sync reads it to break
  // recursion.
  bool writing = false;
  // Points to a loop on See's stack, and is null when See is not waiting.
  QEventLoop* waiting = nullptr;
  std::string version;
  std::string ident;
  std::unique_ptr<CaptureBuf> out;
  std::unique_ptr<CaptureBuf> err;
};

State& state() {
  static State s;
  return s;
}

// Expects bare line feeds: a text that already has "\r\n" would come out with "\r\r\n".
std::string crlf(std::string_view text) {
  std::string r;
  r.reserve(text.size() + text.size() / 16 + 4);
  for (char c : text) {
    if (c == '\n') r += '\r';
    r += c;
  }
  return r;
}

// Holds one window at a time: burying a second deletes the first, whose handlers are taken to have
// returned by then.
void bury(QWidget* w) {
  State& s = state();
  if (s.discarded && s.discarded != w) delete s.discarded.data();
  s.discarded = w;
}

// Builds the window without showing it, which diag_write does after inserting the text.
void make_window() {
  State& s = state();
  auto* w = new DiagWindow;
  w->setObjectName("diagWindow");
  w->setWindowTitle("Diagnostic output");
  auto* layout = new QVBoxLayout(w);
  auto* text = new QPlainTextEdit(w);
  text->setObjectName("diagText");
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // Sized in whole character cells: 80 columns, 24 lines.
  QFontMetrics fm(text->font());
  int frame = 2 * text->frameWidth() + 8;
  text->setMinimumSize(
      fm.horizontalAdvance(QLatin1Char('0')) * 80 + frame + text->verticalScrollBar()->sizeHint().width(),
      fm.lineSpacing() * 24 + frame);
  layout->addWidget(text, 1);
  auto* buttons = new QHBoxLayout;
  // Decided when the window is made; a later change of `advanced` shows only in the next window.
  if (s.advanced) {
    auto* save = new QPushButton("Save to file", w);
    save->setObjectName("saveToFile");
    QObject::connect(save, &QPushButton::clicked, w, [] { Dbg_save_log(); });
    buttons->addWidget(save);
  }
  auto* dismiss = new QPushButton("Dismiss", w);
  dismiss->setObjectName("dismiss");
  QObject::connect(dismiss, &QPushButton::clicked, w, [] { Dbg_dismiss(); });
  buttons->addWidget(dismiss);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  s.window = w;
  s.text = text;
  s.at_line_start = true;
}

void take(std::ostream& stream, const char* kind, std::unique_ptr<CaptureBuf>& slot,
          std::optional<bool> save) {
  // Set before the capture test, so a repeated call can still change the option.
  if (save) state().advanced = *save;
  if (dynamic_cast<CaptureBuf*>(stream.rdbuf())) return;  // never wrap a capture in another
  slot = std::make_unique<CaptureBuf>(kind, stream);
}

void restore(std::unique_ptr<CaptureBuf>& slot) {
  if (!slot) return;
  // Gives the stream its buffer back first. This also flushes pending text, which may itself open
  // the window, so the window is tested only afterwards.
  slot->restore();
  // Discarding a capture while the window is open lets the operator read it first.
  if (state().window) {
    See();
    Dbg_kill_topwin();
  }
  slot.reset();
}

}  // namespace

CaptureBuf::CaptureBuf(std::string kind, std::ostream& stream)
    : kind_(std::move(kind)), stream_(stream), replaced_(stream.rdbuf()), old_flags_(stream.flags()) {
  // Text written before the capture goes to the old buffer.
  stream_.flush();
  stream_.rdbuf(this);
  // Makes the stream flush after each output operation, so text appears at once. As a result, "a"
  // and '\n' sent with two << arrive as two separate writes.
  stream_.setf(std::ios_base::unitbuf);
}

CaptureBuf::~CaptureBuf() { restore(); }

// May run twice, once by call and once from the destructor; the null replaced_ makes the second do
// nothing.
void CaptureBuf::restore() {
  if (!replaced_) return;
  sync();
  // If another buffer has been installed since, it is left in place.
  if (stream_.rdbuf() == this) {
    stream_.rdbuf(replaced_);
    stream_.flags(old_flags_);
  }
  replaced_ = nullptr;
}

// There is no put area, so single characters arrive here. End of file adds nothing and still
// reports success.
CaptureBuf::int_type CaptureBuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) pending_ += traits_type::to_char_type(c);
  return traits_type::not_eof(c);
}

std::streamsize CaptureBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int CaptureBuf::sync() {
  if (pending_.empty()) return 0;
  std::string text;
  // Emptied before writing, so that a nested sync cannot send the same text again.
  text.swap(pending_);
  if (state().writing) {
    // A write caused by a write (a toolkit message while the window opens):
    // straight to the replaced stream, so nothing loops.
    if (replaced_) replaced_->sputn(text.data(), static_cast<std::streamsize>(text.size()));
    return 0;
  }
  diag_write(kind_, text);
  return 0;
}

// The heading reads time, version and ident: version "(1.4)" and ident "7" give "<time> - (1.4)
// -7".
std::string log_record(std::string_view text) {
  const State& s = state();
  std::string r = "\n\n" + std::string(22, '*') + "\n";
  r += platform::ctime_text() + " - " + s.version + " -" + s.ident + "\n";
  r += text;
  r += "\n";
  return crlf(r);
}

bool append_record(const std::filesystem::path& host_file, std::string_view text) {
  auto f = platform::FileWriter::create_host(host_file, platform::CreateMode::append);
  if (!f) return false;
  const bool written = static_cast<bool>(f->write(log_record(text)));
  // close() stands first so that a failed write cannot skip it.
  return static_cast<bool>(f->close()) && written;
}

void diag_write(std::string_view kind, std::string_view text) {
  State& s = state();
  // Set before the window is made, since the toolkit may print while that happens.
  s.writing = true;
  if (!s.window) make_window();
  QPlainTextEdit* area = s.text;
  QTextCursor end(area->document());
  end.movePosition(QTextCursor::End);
  // One mark for each line start between pieces: "ab" then "c\n" from standard error show as
  // "*abc". Line feeds inside a piece add no marks.
  if (!kind.empty() && s.at_line_start) end.insertText(latin1(kind));
  end.insertText(latin1(text));
  if (!text.empty()) s.at_line_start = text.back() == '\n';
  area->setTextCursor(end);
  area->ensureCursorVisible();
  // Single characters (a lone line feed, a separating blank) go to the window only.
  if (text.size() > 1) append_record(platform::host_path(kErrorLog), text);
  QWidget* w = s.window;
  w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  w->show();
  w->raise();
  // Cleared before the display update, so output from handlers run there reaches the window again.
  s.writing = false;
  update_display();
}

void Take_stdout(std::optional<bool> save) { take(std::cout, "", state().out, save); }
void Take_stderr(std::optional<bool> save) { take(std::cerr, "*", state().err, save); }

void Take_all(std::optional<bool> save) {
  Take_stdout(save);
  Take_stderr(save);
}

void Restore_stdout() { restore(state().out); }
void Restore_stderr() { restore(state().err); }

void Restore_all() {
  Restore_stdout();
  Restore_stderr();
}

// The order matters: restoring may still show the window, killing it moves it to `discarded`, and
// only then is it deleted. Not to be called from one of that window's own handlers.
void Goodbye() {
  Restore_all();
  Dbg_kill_topwin();
  State& s = state();
  delete s.discarded.data();
  delete s.root.data();
}

void See() {
  State& s = state();
  if (!s.window) return;
  QEventLoop loop;
  // Lets Dbg_kill_topwin end the wait from a button or close handler.
  s.waiting = &loop;
  run_modal(s.window, loop);
  s.waiting = nullptr;
}

// Made on first use and not shown here; after Goodbye has deleted it, another call makes a new
// one.
QWidget* Define_Root() {
  State& s = state();
  if (!s.root) {
    auto* root = new QWidget;
    root->setObjectName("hiddenRoot");
    s.root = root;
  }
  return s.root;
}

void MessageBox(std::string_view text) {
  // Closing the window through the window manager ends its loop.
  class Box : public QWidget {
   public:
    explicit Box(QEventLoop& loop) : loop_(loop) {}

   protected:
    void closeEvent(QCloseEvent* e) override {
      e->accept();
      loop_.quit();
    }

   private:
    QEventLoop& loop_;
  };
  // Declared before the box, which keeps a reference to it and so must be destroyed first.
  QEventLoop loop;
  Box box(loop);
  box.setObjectName("messageBox");
  box.setAttribute(Qt::WA_QuitOnClose, false);
  auto* layout = new QVBoxLayout(&box);
  auto* label = new QLabel(latin1(text), &box);
  label->setAlignment(Qt::AlignCenter);
  label->setMargin(12);
  layout->addWidget(label);
  run_modal(&box, loop);
}

// The version is replaced on each call, while a missing or empty ident keeps the earlier one.
void Dbg_version(std::string_view version, std::optional<std::string> ident) {
  state().version = std::string(version);
  if (ident && !ident->empty()) state().ident = *ident;
}

void Dbg_version(std::string_view version, long long ident) {
  state().version = std::string(version);
  if (ident != 0) state().ident = std::to_string(ident);
}

void Dbg_kill_topwin() {
  State& s = state();
  QWidget* w = s.window;
  // Forgotten before it is hidden, so anything written from then on makes a new window.
  s.window = nullptr;
  s.text = nullptr;
  s.at_line_start = true;
  if (w) {
    w->hide();
    bury(w);
  }
  if (s.waiting) s.waiting->quit();
}

void Dbg_dismiss() {
  if (QWidget* w = state().window) w->hide();
  Dbg_kill_topwin();
}

void Dbg_save_log() {
  State& s = state();
  if (!s.text) return;
  std::string all = bytes(s.text->toPlainText());
  if (all.empty()) return;
  if (all.back() != '\n') all += '\n';
  append_record(std::filesystem::path(std::string(kSaveLog)), all);
  s.text->clear();
  // The area is empty again, so the next piece starts a line and gets its mark.
  s.at_line_start = true;
}

QWidget* diag_window() { return state().window; }
QString diag_text() { return state().text ? state().text->toPlainText() : QString(); }
bool diag_advanced() { return state().advanced; }
bool is_captured(const std::ostream& stream) { return dynamic_cast<CaptureBuf*>(stream.rdbuf()) != nullptr; }

}  // namespace talvo::ui
