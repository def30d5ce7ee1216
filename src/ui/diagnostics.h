#pragma once
// The diagnostic window: stands in for standard output and standard error.
// Everything written to std::cout or std::cerr while they are taken shows in
// one window (opened by the first write); error output that starts a line is
// marked with "*"; every write longer than one character is appended, under
// a dated banner, to the error log.
#include <filesystem>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

class QWidget;
class QString;

namespace talvo::ui {

inline constexpr std::string_view kErrorLog = "C:/Talvo/ERRORLOG.txt";  // a suite path
inline constexpr std::string_view kSaveLog = "DBLOG.txt";               // in the working folder

// Stands in for one standard stream. Its stream is set to flush after every
// insertion, so each `<<` arrives here as one write.
class CaptureBuf final : public std::streambuf {
 public:
  // `kind` is "" for standard output and "*" for standard error.
  CaptureBuf(std::string kind, std::ostream& stream);
  ~CaptureBuf() override;
  CaptureBuf(const CaptureBuf&) = delete;
  CaptureBuf& operator=(const CaptureBuf&) = delete;

  const std::string& kind() const { return kind_; }
  // Puts the replaced stream buffer and flags back.
  void restore();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::string kind_;
  std::ostream& stream_;
  std::streambuf* replaced_;
  std::ios_base::fmtflags old_flags_;
  std::string pending_;
};

// The save option, when given, becomes the advanced flag: true adds "Save to
// file" to windows created afterwards.
void Take_stdout(std::optional<bool> save = std::nullopt);
void Take_stderr(std::optional<bool> save = std::nullopt);
void Take_all(std::optional<bool> save = std::nullopt);
// Putting a stream back while the window is open first waits for the
// operator to close it (See), as at the end of the program.
void Restore_stdout();
void Restore_stderr();
void Restore_all();
// Restore_all, then close the diagnostic window.
void Goodbye();
// Runs the event loop until the operator closes the diagnostic window; returns
// at once when there is none.
void See();
// A hidden root window held for the run.
QWidget* Define_Root();
// A window showing `text`, run until the operator closes it.
void MessageBox(std::string_view text);
// The banner texts. An identification that is empty (or zero) is ignored.
void Dbg_version(std::string_view version, std::optional<std::string> ident = std::nullopt);
void Dbg_version(std::string_view version, long long ident);
void Dbg_kill_topwin();
void Dbg_dismiss();
// "Save to file": the window's whole text as one record in DBLOG.txt, then
// the window is cleared. An empty window writes nothing.
void Dbg_save_log();

// The capture write: what a captured stream of `kind` does with one write.
void diag_write(std::string_view kind, std::string_view text);

// One record as appended to a log: the banner, the text, the line feeds
// stored as CR LF.
std::string log_record(std::string_view text);
// Appends a record to a host file; a file that cannot be opened or written is
// skipped (the error log must never stop the program). True when written.
bool append_record(const std::filesystem::path& host_file, std::string_view text);

// For tests and the program's end.
QWidget* diag_window();
QString diag_text();
bool diag_advanced();
bool is_captured(const std::ostream& stream);

}  // namespace talvo::ui
