// The report of a blinded dataset, tried as an analyst would to tell the
// arms apart: by the order of the page, by the files' times and sizes, by
// the words it uses, by how its charts are drawn. None may do better than
// chance on a client with twelve sessions.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>

#include "dataset/dataset_build.h"
#include "report/report_assets.h"
#include "report/report_build.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using nlohmann::json;

namespace {

constexpr std::uint32_t kDay = 739300;
constexpr int kSessions = 12;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

std::vector<tt::ClientFile> sessions(const std::string& cid) {
  std::vector<tt::ClientFile> files;
  for (int s = 0; s < kSessions; ++s) {
    const auto day = static_cast<std::uint32_t>(kDay + s);
    char raw[16], sum[16];
    std::snprintf(raw, sizeof raw, "%06d.RAW", 2 * s + 1);
    std::snprintf(sum, sizeof sum, "%06d.SUM", 2 * s + 2);
    files.push_back({"SMR", cid + raw, tt::raw_bytes(day, 36000, 4), tt::raw_bytes(day, 36090, 4)});
    files.push_back({"SMR", cid + sum, tt::sum_bytes(day, 36010), tt::sum_bytes(day, 36100)});
  }
  return files;
}

// Whether `word` stands in `text` as a word of its own, in any case.
bool has_word(const std::string& text, const std::string& word) {
  const auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(text[i + k])) == word[k];
    if (same && (i == 0 || !alnum(text[i - 1])) &&
        (i + word.size() == text.size() || !alnum(text[i + word.size()])))
      return true;
  }
  return false;
}

// Whether a rule that names the live arm of each session tells the arms:
// right every time, or wrong every time.
bool tells(int right) { return right == 0 || right == kSessions; }

}  // namespace

TEST(ReportBlind, TheReportOfABlindedDatasetDoesNotTellTheArms) {
  tt::ExportTree tree;
  const fs::path dir = tree.drives.root() / "blind", map = tree.drives.root() / "map.tsv";
  const auto archive = tt::client_archive(tree, "C1", sessions("C1"));
  talvo::dataset::DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  o.study = "Foo";
  o.blind_map = map;
  // A fixed draw in which both labels are live in some sessions.
  std::mt19937 draw(7);
  o.random = [&](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(draw());
    return true;
  };
  std::ostream quiet(nullptr);
  const auto built = talvo::dataset::build_dataset({archive}, tt::key_of("Foo"), o, quiet);
  ASSERT_TRUE(built.ok()) << tt::problems(built);
  const auto reported = talvo::report::write_report(dir, {"test", true}, quiet);
  ASSERT_TRUE(reported.ok());

  // (ses-N) -> whether armA is live, from the map.
  std::map<std::string, bool> a_live;
  std::istringstream rows(read(map));
  std::string line;
  while (std::getline(rows, line)) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');) cells.push_back(c);
    if (cells.size() >= 4 && cells[3] == "live") a_live[cells[1]] = cells[2] == "acq-armA";
  }
  ASSERT_EQ(a_live.size(), static_cast<std::size_t>(kSessions));
  int a = 0;
  for (const auto& [ses, live] : a_live) a += live;
  ASSERT_FALSE(tells(a)) << "the draw made one label live in every session";

  const fs::path folder = talvo::report::report_folder(dir);
  const std::string page = read(folder / "sub-C1.html");
  int first_on_page = 0, older = 0, larger = 0;
  for (const auto& [ses, live] : a_live) {
    const std::string stem = "sub-C1/" + ses + "/eeg/sub-C1_" + ses + "_task-SMR_acq-";
    const fs::path qa = folder / (stem + "armA_desc-qc_eeg.json"),
                   qb = folder / (stem + "armB_desc-qc_eeg.json");
    const auto pa = page.find(ses + "_task-SMR_acq-armA_eeg.edf</span>");
    const auto pb = page.find(ses + "_task-SMR_acq-armB_eeg.edf</span>");
    ASSERT_NE(pa, std::string::npos);
    ASSERT_NE(pb, std::string::npos);
    first_on_page += (pa < pb) == live;
    older += (fs::last_write_time(qa) < fs::last_write_time(qb)) == live;
    larger += (fs::file_size(qa) > fs::file_size(qb)) == live;
  }
  EXPECT_FALSE(tells(first_on_page)) << "the page's order tells the arms";
  EXPECT_FALSE(tells(older)) << "the files' times tell the arms";
  EXPECT_FALSE(tells(larger)) << "the files' sizes tell the arms";

  // No word of the arms, no path of the map, anywhere in the report (the
  // charting library inlined in each page left aside).
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::string text = read(e.path());
    for (const auto library : {talvo::report::chart_style(), talvo::report::chart_script()})
      if (auto at = text.find(library); at != std::string::npos) text.erase(at, library.size());
    for (const char* word : {"live", "sham"})
      EXPECT_FALSE(has_word(text, word)) << e.path() << " says " << word;
    EXPECT_EQ(text.find(map.string()), std::string::npos) << e.path();
  }

  // The charts of the two arms are drawn alike: the same options but their data.
  const std::string open = "<script type=\"application/json\" id=\"report-data\">";
  const auto from = page.find(open) + open.size();
  const json charts = json::parse(page.substr(from, page.find("</script>", from) - from))["charts"];
  std::map<std::string, std::vector<json>> looks;  // by title without the arm
  for (json c : charts) {
    std::string title = c["title"];
    const bool arm = std::regex_search(title, std::regex("arm[AB]"));
    title = std::regex_replace(title, std::regex("arm[AB]"), "arm");
    for (const char* key : {"id", "title", "x", "y_range", "marks"}) c.erase(key);
    for (auto& s : c["series"]) s.erase("y");
    if (arm) looks[title].push_back(c);
  }
  ASSERT_FALSE(looks.empty());
  for (const auto& [title, options] : looks)
    for (const auto& o2 : options) EXPECT_EQ(o2, options.front()) << title;
}
