/*
 * Writes progress to a stream as lines, flushed at newmessage and close only, and holds the one
 * shared Progress that does nothing.
 */
#include "core/progress.h"

#include <ostream>

namespace talvo {

NoProgress& no_progress() {
  static NoProgress none;
  return none;
}

void StreamProgress::open(std::string_view message) { out_ << message << '\n'; }
void StreamProgress::newmessage(std::string_view message) { out_ << message << '\n' << std::flush; }
void StreamProgress::newstatus(std::string_view status) { out_ << status << '\n'; }
void StreamProgress::close() { out_.flush(); }

}  // namespace talvo
