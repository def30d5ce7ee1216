#pragma once
// How long work reports progress. The busy window implements it; the core
// calls it and never knows whether a window is there.
#include <iosfwd>
#include <string_view>

namespace talvo {

class Progress {
 public:
  virtual ~Progress() = default;
  // Shows the window (or whatever stands for it) with a first message.
  virtual void open(std::string_view message) = 0;
  virtual void newmessage(std::string_view message) = 0;
  virtual void newstatus(std::string_view status) = 0;
  virtual void close() = 0;
};

// A Progress that does nothing, for callers without a window.
class NoProgress final : public Progress {
 public:
  void open(std::string_view) override {}
  void newmessage(std::string_view) override {}
  void newstatus(std::string_view) override {}
  void close() override {}
};

NoProgress& no_progress();

// A Progress that writes each message and status as a line to a stream.
class StreamProgress final : public Progress {
 public:
  explicit StreamProgress(std::ostream& out) : out_(out) {}
  void open(std::string_view message) override;
  void newmessage(std::string_view message) override;
  void newstatus(std::string_view status) override;
  void close() override;

 private:
  std::ostream& out_;
};

}  // namespace talvo
