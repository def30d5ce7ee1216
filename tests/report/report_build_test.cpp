// The report of a dataset made by hand, read as its users read it: the
// grid against the scans tables, texts from files shown as text, a second
// run that reads nothing again, an unreadable recording named while the
// rest is still reported.
#include "report/report_build.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "hand_dataset.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::report;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

tt::EdfSpec recording(int seconds, std::string label = "C3-A1") {
  tt::EdfSpec s;
  s.records = seconds;
  tt::EdfChannelSpec c;
  c.label = std::move(label);
  c.value = tt::sine(10, 150, 256);
  s.channels = {c};
  return s;
}

ReportOutcome report(const fs::path& dir) {
  std::ostream quiet(nullptr);
  return write_report(dir, ReportOptions{"test", true}, quiet);
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

}  // namespace

TEST(ReportBuild, TheGridHoldsEveryScansRowOnceAndNothingElse) {
  tt::TempDrives drives;
  tt::HandDataset d(drives.root() / "ds", "Study");
  d.add_eeg("A1", "1", "SMR", "live", recording(4));
  d.add_eeg("A1", "1", "SMR", "sham", recording(4));
  d.add_beh("A1", "1", "SMR", "live", tt::sum_events(70, 10, {{0, 1.5}}));
  d.add_eeg("A1", "2", "SMR", "live", recording(4), "2025-02-25T10:00:00");
  d.add_eeg("A1", "10", "AT", "live", recording(1), "2025-03-25T10:00:00");  // short, no counterpart
  d.add_eeg("B2", "1", "EXP", "live", recording(4));
  d.add_eeg("B2", "1", "EXP", "sham", recording(4));
  const auto out = report(d.dir());
  ASSERT_TRUE(out.ok()) << (out.problems.empty() ? "" : out.problems[0]);
  EXPECT_EQ(out.recordings, 6u);
  const fs::path folder = report_folder(d.dir());
  const std::string index = read(folder / "index.html");
  // One cell per session, in session number order (10 after 2).
  std::regex cell("data-session=\"([^\"]*)\"");
  std::vector<std::string> cells;
  for (auto it = std::sregex_iterator(index.begin(), index.end(), cell); it != std::sregex_iterator(); ++it)
    cells.push_back((*it)[1]);
  EXPECT_EQ(cells,
            (std::vector<std::string>{"sub-A1/ses-1", "sub-A1/ses-2", "sub-A1/ses-10", "sub-B2/ses-1"}));
  EXPECT_NE(index.find("counterpart missing"), std::string::npos);
  EXPECT_NE(index.find("short (0:01)"), std::string::npos);
  // Every scans row once on the subject's page, in its session's file table.
  for (const auto& [sub, rows] : std::vector<std::pair<std::string, int>>{{"A1", 5}, {"B2", 2}}) {
    const std::string page = read(folder / ("sub-" + sub + ".html"));
    int seen = 0;
    for (const auto& e : fs::recursive_directory_iterator(d.dir() / ("sub-" + sub))) {
      if (e.path().filename().string().find("_scans.tsv") == std::string::npos) continue;
      std::istringstream in(read(e.path()));
      std::string line;
      std::getline(in, line);
      while (std::getline(in, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        EXPECT_EQ(count(page, "<tr><td>" + file + "</td>"), 1u) << file;
        ++seen;
      }
    }
    EXPECT_EQ(seen, rows);
  }
  // A QC table per recording, and recordings.tsv a row per recording.
  EXPECT_TRUE(fs::exists(folder / "sub-A1/ses-10/eeg/sub-A1_ses-10_task-AT_acq-live_desc-qc_eeg.tsv"));
  EXPECT_EQ(count(read(folder / "recordings.tsv"), "\n"), 7u);
}

TEST(ReportBuild, TextsFromFilesAreShownAsText) {
  tt::TempDrives drives;
  tt::HandDataset d(drives.root() / "ds", "<script>alert(1)</script> & \\\"Caf\xc3\xa9\\\"");
  auto spec = recording(3, "<img src=x>");
  spec.annotations = {
      {1, "</script><script>alert(2)</script>"}, {2, "Set: caf\xe9 & <b>"}, {2.5, "\xc3\xa9t\xc3\xa9"}};
  d.add_eeg("A1", "1", "SMR", "live", spec);
  // A row naming a file outside the session is refused, not followed.
  std::ofstream(d.dir() / "sub-A1/ses-1/sub-A1_ses-1_scans.tsv", std::ios::app)
      << "../../../etc/passwd\tn/a\n";
  const auto out = report(d.dir());
  ASSERT_EQ(out.problems.size(), 1u);
  EXPECT_NE(out.problems[0].find("../../../etc/passwd"), std::string::npos);
  const fs::path folder = report_folder(d.dir());
  const std::string index = read(folder / "index.html"), page = read(folder / "sub-A1.html");
  EXPECT_NE(index.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Caf\xc3\xa9&quot;"),
            std::string::npos);
  for (const std::string* p : {&index, &page}) {
    EXPECT_EQ(p->find("<script>alert"), std::string::npos);
    EXPECT_EQ(p->find("<img"), std::string::npos);
    // Only the page's own three scripts end.
    EXPECT_EQ(count(*p, "</script>"), 3u);
  }
  EXPECT_NE(page.find("&lt;img src=x&gt;"), std::string::npos);
  EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(2)&lt;/script&gt;"), std::string::npos);
  // A Latin-1 byte is taken as Latin-1; UTF-8 stays as it is.
  EXPECT_NE(page.find("Set: caf\xc3\xa9 &amp; &lt;b&gt;"), std::string::npos);
  EXPECT_NE(page.find("\xc3\xa9t\xc3\xa9"), std::string::npos);
}

TEST(ReportBuild, ASecondRunReadsOnlyWhatIsNewAndChangesNothing) {
  tt::TempDrives drives;
  tt::HandDataset d(drives.root() / "ds", "Study");
  d.add_eeg("A1", "1", "SMR", "live", recording(4));
  const fs::path second = d.add_eeg("A1", "2", "SMR", "live", recording(4));
  auto out = report(d.dir());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.computed, 2u);
  const fs::path folder = report_folder(d.dir());
  std::map<fs::path, std::pair<std::string, fs::file_time_type>> before;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) before[e.path()] = {read(e.path()), fs::last_write_time(e.path())};

  out = report(d.dir());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.computed, 0u);
  for (const auto& [file, was] : before) {
    EXPECT_EQ(read(file), was.first) << file;
    EXPECT_EQ(fs::last_write_time(file), was.second) << file << " was written again";
  }

  // The subject's page made again from the kept sidecars alone is the page
  // made from the recordings.
  fs::remove(folder / "sub-A1.html");
  out = report(d.dir());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.computed, 0u);
  EXPECT_EQ(read(folder / "sub-A1.html"), before.at(folder / "sub-A1.html").first);

  // A recording added, and one whose file changed: both read, no other.
  d.add_eeg("A1", "3", "SMR", "live", recording(5));
  tt::write_edf(second, recording(6));
  out = report(d.dir());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.computed, 2u);
  EXPECT_NE(
      read(folder / "recordings.tsv")
          .find(
              "sub-A1/ses-2/eeg/sub-A1_ses-2_task-SMR_acq-live_eeg.edf\tSMR\tlive\t2025-02-18T10:00:00\t6\t"),
      std::string::npos);

  // A sidecar changed by hand is made again, not trusted.
  const fs::path sidecar = folder / "sub-A1/ses-1/eeg/sub-A1_ses-1_task-SMR_acq-live_desc-qc_eeg.json";
  std::string text = read(sidecar);
  text.replace(text.find("\"Gaps\": 0"), 9, "\"Gaps\": \"x\"");
  std::ofstream(sidecar, std::ios::binary | std::ios::trunc) << text;
  out = report(d.dir());
  EXPECT_EQ(out.computed, 1u);
  EXPECT_EQ(read(sidecar), before.at(sidecar).first);
}

TEST(ReportBuild, AnUnreadableRecordingIsNamedAndTheRestReported) {
  tt::TempDrives drives;
  tt::HandDataset d(drives.root() / "ds", "Study");
  d.add_eeg("A1", "1", "SMR", "live", recording(4));
  const fs::path cut = d.add_eeg("A1", "2", "SMR", "live", recording(4));
  fs::resize_file(cut, fs::file_size(cut) - 100);
  const auto out = report(d.dir());
  EXPECT_FALSE(out.ok());
  ASSERT_EQ(out.unreadable.size(), 1u);
  EXPECT_NE(out.unreadable[0].find("sub-A1/ses-2/eeg/sub-A1_ses-2_task-SMR_acq-live_eeg.edf: "),
            std::string::npos)
      << out.unreadable[0];
  const fs::path folder = report_folder(d.dir());
  EXPECT_TRUE(fs::exists(folder / "sub-A1/ses-1/eeg/sub-A1_ses-1_task-SMR_acq-live_desc-qc_eeg.tsv"));
  EXPECT_NE(read(folder / "index.html").find("cannot be read"), std::string::npos);
  EXPECT_NE(read(folder / "recordings.tsv").find("\tunreadable\n"), std::string::npos);

  // No dataset: nothing written.
  const auto none = report(drives.root() / "nothing");
  ASSERT_EQ(none.problems.size(), 1u);
  EXPECT_FALSE(fs::exists(drives.root() / "nothing"));
}
