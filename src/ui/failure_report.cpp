/*
 * Two process-wide hooks turn a Qt message or a terminate call into one line of text and insert it
 * into std::cerr as a single string, so a captured stream gets it whole. Every terminate and every
 * fatal message ends in std::abort; other messages return to the code that raised them.
 */
#include "ui/failure_report.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ui/diagnostics.h"
#include "ui/text.h"

namespace talvo::ui {

namespace {
// Kept per thread, so a message raised on another thread meanwhile still goes to std::cerr.
thread_local bool in_handler = false;

void message_handler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  std::string line = toolkit_message_line(type, message);
  if (in_handler) {
    // A message caused by showing a message: the raw error stream only.
    std::fputs(line.c_str(), stderr);
  } else {
    in_handler = true;
    std::cerr << line;
    in_handler = false;
  }
  if (type == QtFatalMsg) std::abort();
}

[[noreturn]] void on_terminate() {
  // A second entry, such as a failure while the report is being shown, skips the report and goes
  // straight to abort instead of looping.
  static bool once = false;
  if (!once) {
    once = true;
    std::cerr << failure_report(std::current_exception());
    std::cerr.flush();
    // In installed mode the operator reads the report before the program ends.
    See();
  }
  std::abort();
}
}  // namespace

std::string toolkit_message_line(QtMsgType type, const QString& message) {
  const char* kind = "message";
  switch (type) {
    case QtDebugMsg:
      kind = "debug";
      break;
    case QtInfoMsg:
      kind = "info";
      break;
    case QtWarningMsg:
      kind = "warning";
      break;
    case QtCriticalMsg:
      kind = "critical";
      break;
    case QtFatalMsg:
      kind = "fatal";
      break;
  }
  return std::string("Qt ") + kind + ": " + bytes(message) + "\n";
}

std::string failure_report(std::exception_ptr failure) {
  std::string what = "no exception (std::terminate called)";
  if (failure) {
    try {
      // An exception_ptr gives no access to its object, so it is thrown again here and sorted by
      // the catch clauses.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      what = "uncaught exception of an unknown type";
    }
  }
  return "Unexpected failure, the program ends: " + what + "\n";
}

void install_failure_handlers() {
  qInstallMessageHandler(message_handler);
  std::set_terminate(on_terminate);
}

}  // namespace talvo::ui
