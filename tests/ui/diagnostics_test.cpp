/*
 * Checks the capture of the standard streams into a window and a log file. A write to a captured
 * stream appears in the window, opening it if needed, and a write of more than one character also
 * becomes a record in ERRORLOG.txt on a temporary drive. The fixture prepares that drive, and
 * afterwards closes the window and ends the capture, because the streams belong to the whole
 * process. A hook plays the operator where a call blocks until a window is closed.
 */
#include "ui/diagnostics.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "support/qt_app.h"
#include "support/temp_drives.h"
#include "ui/failure_report.h"

using namespace talvo::ui;
namespace fs = std::filesystem;

namespace {

const std::string kBanner = "\r\n\r\n" + std::string(22, '*') + "\r\n";

// Binary mode keeps the CR LF pairs that the log checks compare. A file that cannot be opened
// gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The texts of the records in a log, banners checked and dropped.
std::vector<std::string> record_texts(const std::string& log) {
  // The date takes 24 characters with the day padded by a space, as in "Fri Jan  5 09:00:00 2024".
  // The two texts after it may be empty.
  static const std::regex time_line(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4} - .* -.*)");
  std::vector<std::string> texts;
  std::size_t at = 0;
  // Each pass consumes a banner, the time line and the text up to the next banner or the end. The
  // checks are EXPECT because the fatal ASSERT forms need a function returning void.
  while (at < log.size()) {
    EXPECT_EQ(log.compare(at, kBanner.size(), kBanner), 0) << "no banner at " << at;
    at += kBanner.size();
    std::size_t eol = log.find("\r\n", at);
    EXPECT_TRUE(std::regex_match(log.substr(at, eol - at), time_line)) << log.substr(at, eol - at);
    at = eol + 2;
    std::size_t next = log.find(kBanner, at);
    if (next == std::string::npos) next = log.size();
    std::string text = log.substr(at, next - at);
    EXPECT_TRUE(text.size() >= 2 && text.ends_with("\r\n")) << text;
    // Cuts only the CR LF that the record itself adds: a logged "x\n" is stored as x CR LF CR LF
    // and comes back as x CR LF.
    texts.push_back(text.substr(0, text.size() - 2));
    at = next;
  }
  return texts;
}

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(drives_.drive('c') / "Talvo"); }
  void TearDown() override {
    Dbg_kill_topwin();  // so restoring does not wait for an operator
    Goodbye();
  }
  std::string error_log() const { return slurp(drives_.root() / "c" / "Talvo" / "ERRORLOG.txt"); }

  talvo::testing::TempDrives drives_;
};

}  // namespace

TEST_F(Diagnostics, WindowMarksErrorLinesAndLogsLongerWrites) {
  Take_all();
  ASSERT_TRUE(is_captured(std::cout));
  ASSERT_TRUE(is_captured(std::cerr));
  std::cout << "plain output";
  std::cerr << " then an error\n";  // continues a line already begun: no asterisk
  std::cerr << "first line\nsecond line\n";
  std::cout << '\n';  // one character: window only
  // The E begins a line and gets the asterisk, but as a single character it leaves no record. The
  // log therefore has "rror " and "42" without the E or the final newline.
  std::cerr << "E";
  std::cerr << "rror " << 42 << '\n';
  ASSERT_NE(diag_window(), nullptr);
  EXPECT_TRUE(diag_window()->isVisible());
  EXPECT_EQ(diag_text(), "plain output then an error\n*first line\nsecond line\n\n*Error 42\n");
  // One record per insertion longer than one character; CR LF line ends.
  EXPECT_EQ(record_texts(error_log()),
            (std::vector<std::string>{"plain output", " then an error\r\n", "first line\r\nsecond line\r\n",
                                      "rror ", "42"}));
}

TEST_F(Diagnostics, BannerWithBothTextsEmptyAndWithThem) {
  // Must come before the first Dbg_version call, while both texts are empty and the time line ends
  // in " -  -". The newline in the text becomes CR LF and the record adds another.
  std::string r = log_record("x\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r, m, std::regex(R"(\r\n\r\n\*{22}\r\n(.{24}) -  -\r\nx\r\n\r\n)"))) << r;
  Dbg_version("v1.4", 7LL);
  EXPECT_TRUE(std::regex_search(log_record("y"), std::regex(R"(\r\n.{24} - v1\.4 -7\r\ny\r\n$)")));
  Dbg_version("v2", std::string());  // an empty identification keeps the old one
  EXPECT_TRUE(std::regex_search(log_record("y"), std::regex(R"( - v2 -7\r\n)")));
  Dbg_version("v3", 0LL);
  EXPECT_TRUE(std::regex_search(log_record("y"), std::regex(R"( - v3 -7\r\n)")));
}

TEST_F(Diagnostics, TakeAllTwiceWrapsOnceAndTheSaveOptionStillCounts) {
  Take_all();
  std::streambuf* first = std::cout.rdbuf();
  EXPECT_FALSE(diag_advanced());
  Take_all(true);
  // An unchanged buffer pointer shows that the second call put no further layer on the stream.
  EXPECT_EQ(std::cout.rdbuf(), first);
  EXPECT_TRUE(diag_advanced());
  std::cout << "opens the window";
  EXPECT_NE(diag_window()->findChild<QPushButton*>("saveToFile"), nullptr);
  Dbg_kill_topwin();
  Restore_all();
  EXPECT_FALSE(is_captured(std::cout));
  EXPECT_FALSE(is_captured(std::cerr));
}

TEST_F(Diagnostics, RestoreWaitsForTheOperatorAndPutsTheStreamsBack) {
  std::streambuf* original = std::cerr.rdbuf();
  Take_all();
  std::cerr << "something went wrong\n";
  int shown = 0;
  // Restore_all blocks until the window is dismissed, so the click has to be arranged before the
  // call.
  talvo::testing::ShownHookGuard hook([&](QWidget* w) {
    ++shown;
    QTest::mouseClick(w->findChild<QPushButton*>("dismiss"), Qt::LeftButton);
  });
  Restore_all();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(diag_window(), nullptr);
  EXPECT_EQ(std::cerr.rdbuf(), original);
  EXPECT_FALSE(is_captured(std::cout));
}

TEST_F(Diagnostics, SaveToFileWritesTheWholeWindowOnceAndNothingWhenEmpty) {
  fs::path old = fs::current_path();
  // DBLOG.txt is a relative name, so the test moves into the temporary folder and goes back at the
  // end.
  fs::current_path(drives_.root());
  Take_all(true);
  std::cout << "a";  // one character: opens the window, no record
  Dbg_save_log();
  EXPECT_TRUE(fs::exists("DBLOG.txt"));
  fs::remove("DBLOG.txt");
  EXPECT_EQ(diag_text(), "");
  Dbg_save_log();  // empty window
  EXPECT_FALSE(fs::exists("DBLOG.txt"));
  std::cout << "line one\n";
  std::cerr << "line two\n";
  QTest::mouseClick(diag_window()->findChild<QPushButton*>("saveToFile"), Qt::LeftButton);
  // The window is saved as one record, so the asterisk of its second line is part of the text.
  EXPECT_EQ(record_texts(slurp("DBLOG.txt")), (std::vector<std::string>{"line one\r\n*line two\r\n"}));
  EXPECT_EQ(diag_text(), "");
  fs::current_path(old);
}

TEST_F(Diagnostics, DismissForgetsTheWindowAndTheNextWriteOpensAFreshOne) {
  Take_stderr();
  EXPECT_FALSE(is_captured(std::cout));
  std::cerr << "one";
  QTest::mouseClick(diag_window()->findChild<QPushButton*>("dismiss"), Qt::LeftButton);
  EXPECT_EQ(diag_window(), nullptr);
  // "one" left its line unfinished, yet the fresh window starts at the beginning of a line, so
  // this write gets an asterisk.
  std::cerr << "two\n";
  EXPECT_EQ(diag_text(), "*two\n");
  diag_window()->close();  // the window manager's close acts the same
  EXPECT_EQ(diag_window(), nullptr);
  EXPECT_EQ(diag_text(), "");
}

TEST_F(Diagnostics, AnErrorLogThatCannotBeOpenedIsSkipped) {
  fs::remove_all(drives_.root() / "c" / "Talvo");
  Take_all();
  std::cerr << "no install folder\n";
  EXPECT_EQ(diag_text(), "*no install folder\n");
  EXPECT_FALSE(fs::exists(drives_.root() / "c" / "Talvo"));
}

TEST_F(Diagnostics, ToolkitMessagesGoToStandardError) {
  install_failure_handlers();
  Take_all();
  qWarning("something odd");
  EXPECT_EQ(diag_text(), "*Qt warning: something odd\n");
  EXPECT_EQ(record_texts(error_log()), (std::vector<std::string>{"Qt warning: something odd\r\n"}));
}

TEST_F(Diagnostics, SeeReturnsAtOnceWithoutAWindowAndMessageBoxRunsUntilClosed) {
  // No window is open here, so a call that waited would hang the test.
  See();
  int shown = 0;
  talvo::testing::ShownHookGuard hook([&](QWidget* w) {
    ++shown;
    EXPECT_EQ(w->objectName(), "messageBox");
    w->close();
  });
  MessageBox("Nothing to export");
  EXPECT_EQ(shown, 1);
  QWidget* root = Define_Root();
  EXPECT_FALSE(root->isVisible());
  EXPECT_EQ(Define_Root(), root);
}

TEST(FailureReport, UncaughtExceptionIsReportedOnStandardError) {
  // The threadsafe style starts the test program afresh for the child instead of continuing from a
  // fork, which matters once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        install_failure_handlers();
        try {
          throw std::runtime_error("disk on fire");
        } catch (...) {
          // Inside the catch block the exception is still the current one, so a terminate handler
          // can read its message.
          std::terminate();  // as an exception escaping an event handler ends
        }
      },
      "Unexpected failure, the program ends: uncaught exception: disk on fire");
}
