#pragma once
// Reports of what would otherwise bypass the program's standard error: the
// toolkit's own messages and an unexpected failure (an uncaught exception,
// std::terminate). Both are written to std::cerr, so while it is taken they
// show in the diagnostic window with their "*" and land in the error log.
#include <QtGlobal>
#include <exception>
#include <string>

namespace talvo::ui {

// Installs the toolkit message handler and the terminate handler.
void install_failure_handlers();

// The report line of a toolkit message ("Qt warning: ...").
std::string toolkit_message_line(QtMsgType type, const QString& message);
// The report of a failure, from the exception being handled (if any).
std::string failure_report(std::exception_ptr failure);

}  // namespace talvo::ui
