#pragma once
// The outcome of one step of the platform's file layer.
#include <string>

namespace talvo::platform {

struct FileOpResult {
  bool ok = false;
  std::string error;  // the system's text when !ok
  int code = 0;       // the errno value when !ok (EEXIST for a name taken)
  explicit operator bool() const { return ok; }
};

}  // namespace talvo::platform
