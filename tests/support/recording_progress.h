#pragma once
// A Progress that records every call, for tests of long operations.
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"

namespace talvo::testing {

class RecordingProgress final : public Progress {
 public:
  std::vector<std::string> calls;  // "open:<text>", "status:<text>", "message:<text>", "close"
  void open(std::string_view m) override { calls.push_back("open:" + std::string(m)); }
  void newmessage(std::string_view m) override { calls.push_back("message:" + std::string(m)); }
  void newstatus(std::string_view s) override { calls.push_back("status:" + std::string(s)); }
  void close() override { calls.push_back("close"); }
};

}  // namespace talvo::testing
