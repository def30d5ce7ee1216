// Subject labels from a map kept outside the dataset (--subjects): drawn
// labels that name no client, kept across runs, labels given by the study
// team, and the runs refused because they would mix two kinds of label.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dataset/dataset_build.h"
#include "dataset/subject_labels.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::dataset;

namespace {

constexpr std::uint32_t kDay = 739300;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Every file below `dir` (dot files among them) by its relative name.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().lexically_relative(dir).generic_string()] = read(e.path());
  return out;
}

std::set<std::string> subjects_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_directory() && e.path().filename().string().rfind("sub-", 0) == 0)
      out.insert(e.path().filename().string());
  return out;
}

// A random source that repeats the bytes of a seed.
RandomBytes seeded(std::uint8_t seed) {
  return [seed](std::uint8_t* out, std::size_t size) mutable {
    for (std::size_t i = 0; i < size; ++i) out[i] = seed = static_cast<std::uint8_t>(seed * 37 + 11);
    return true;
  };
}

struct Study {
  tt::ExportTree tree;
  fs::path dir = tree.drives.root() / "dataset";
  fs::path map = tree.drives.root() / "subjects.tsv";
  std::string key = tt::key_of("Foo");
  std::map<std::string, fs::path> archives;  // by code name

  Study() {
    const char* xguids[] = {"0123456789ABCDEFGHJKLMNPQR", "0123456789ABCDEFGHJKLMNPQS",
                            "0123456789ABCDEFGHJKLMNPQT", "0123456789ABCDEFGHJKLMNPQU"};
    int i = 0;
    for (const std::string code : {"Q7X", "W4Z", "K9J", "V3Y"}) {
      const auto day = kDay + static_cast<std::uint32_t>(i);
      archives[code] = tt::client_archive(
          tree, code,
          {{"SMR", code + "00001.RAW", tt::raw_bytes(day, 36000), tt::raw_bytes(day, 36000)},
           {"SMR", code + "00002.SUM", tt::sum_bytes(day, 36010), std::nullopt}},
          i % 2 ? "M" : "F", xguids[i]);
      ++i;
    }
  }

  DatasetReport build(const std::vector<std::string>& codes, std::optional<fs::path> subject_map,
                      std::uint8_t seed = 1) {
    DatasetOptions o;
    o.dir = dir;
    o.version = "test";
    o.subject_map = std::move(subject_map);
    o.random = seeded(seed);
    std::vector<fs::path> paths;
    for (const auto& c : codes) paths.push_back(archives.at(c));
    std::ostream quiet(nullptr);
    return build_dataset(paths, key, o, quiet);
  }
};

// The label the map gives each code name.
std::map<std::string, std::string> labels_in(const fs::path& map) {
  std::string error;
  const auto read = read_subject_map(map, error);
  EXPECT_TRUE(read) << error;
  return read ? read->label_of_code : std::map<std::string, std::string>{};
}

}  // namespace

TEST(DatasetSubjects, DrawnLabelsNameNoClientAndStayAcrossRuns) {
  Study s;
  auto r = s.build({"Q7X", "W4Z", "K9J"}, s.map, 1);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(subjects_of(s.dir), (std::set<std::string>{"sub-001", "sub-002", "sub-003"}));
  const auto first = labels_in(s.map);
  ASSERT_EQ(first.size(), 3u);
  for (const auto& a : r.archives)
    for (const auto& [code, path] : s.archives)
      if (path.string() == a.archive) {
        EXPECT_EQ(a.participant, "sub-" + first.at(code)) << a.archive;
      }
  // No code name in any name or byte of the dataset (the EDF+ patient field
  // and the README among them).
  const auto files = files_of(s.dir);
  for (const std::string code : {"Q7X", "W4Z", "K9J"})
    for (const auto& [name, bytes] : files) {
      EXPECT_EQ(name.find(code), std::string::npos) << name;
      EXPECT_EQ(bytes.find(code), std::string::npos) << name << " holds " << code;
    }
  EXPECT_TRUE(files.count(".subject-labels"));

  // The same archives again, another random source: nothing changes.
  r = s.build({"Q7X", "W4Z", "K9J"}, s.map, 200);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(files_of(s.dir), files);
  EXPECT_EQ(labels_in(s.map), first);

  // A new client takes the next free label; the others keep theirs.
  r = s.build({"V3Y", "K9J"}, s.map, 7);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  auto later = labels_in(s.map);
  EXPECT_EQ(later.at("V3Y"), "004");
  later.erase("V3Y");
  EXPECT_EQ(later, first);
  EXPECT_EQ(subjects_of(s.dir).size(), 4u);
}

TEST(DatasetSubjects, WhoGetsWhichLabelFollowsTheRandomSource) {
  // Over a few seeds, the first client in name order does not always get
  // sub-001: the labels do not follow the code names' order.
  std::set<std::string> labels_of_first;
  for (std::uint8_t seed : {1, 2, 3, 4, 5, 6}) {
    SubjectMap map;
    ASSERT_TRUE(draw_subject_labels(map, {"A", "B", "C"}, {}, seeded(seed)));
    std::set<std::string> all;
    for (const auto& [code, label] : map.label_of_code) all.insert(label);
    EXPECT_EQ(all, (std::set<std::string>{"001", "002", "003"}));
    labels_of_first.insert(map.label_of_code.at("A"));
  }
  EXPECT_GT(labels_of_first.size(), 1u);
  // Labels the map gives, and folders the dataset holds, are not drawn again;
  // a source that gives nothing draws nothing.
  SubjectMap map;
  map.label_of_code["A"] = "002";
  ASSERT_TRUE(draw_subject_labels(map, {"A", "B", "C", "B"}, {"001", "pilot"}, seeded(9)));
  EXPECT_EQ(map.label_of_code.at("A"), "002");
  EXPECT_EQ((std::set<std::string>{map.label_of_code.at("B"), map.label_of_code.at("C")}),
            (std::set<std::string>{"003", "004"}));
  SubjectMap none;
  EXPECT_FALSE(draw_subject_labels(none, {"A", "B"}, {}, [](std::uint8_t*, std::size_t) { return false; }));
}

TEST(DatasetSubjects, LabelsGivenInTheMapAreTakenAndTheOthersDrawn) {
  Study s;
  write(s.map, "participant_id\tcode_name\nsub-pilot1\tW4Z\n");
  const auto r = s.build({"Q7X", "W4Z"}, s.map);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(subjects_of(s.dir), (std::set<std::string>{"sub-001", "sub-pilot1"}));
  EXPECT_EQ(read(s.map), "participant_id\tcode_name\nsub-001\tQ7X\nsub-pilot1\tW4Z\n");
}

TEST(DatasetSubjects, MapsThatAreNoMapsAreRefused) {
  struct Case {
    const char* text;
    const char* says;
  };
  for (const Case& c : {
           Case{"code_name\tparticipant_id\nQ7X\tsub-001\n", "is no map of the subjects"},
           Case{"participant_id\tcode_name\nsub-0_1\tQ7X\n", "holds a row that is no subject"},
           Case{"participant_id\tcode_name\nsub-\tQ7X\n", "holds a row that is no subject"},
           Case{"participant_id\tcode_name\n001\tQ7X\n", "holds a row that is no subject"},
           Case{"participant_id\tcode_name\nsub-001\n", "holds a row that is no subject"},
           Case{"participant_id\tcode_name\nsub-a1\tQ7X\nsub-A1\tW4Z\n", "gives sub-A1 to two clients"},
           Case{"participant_id\tcode_name\nsub-001\tQ7X\nsub-002\tQ7X\n", "gives the client Q7X two labels"},
       }) {
    Study s;
    write(s.map, c.text);
    const auto r = s.build({"Q7X"}, s.map);
    EXPECT_FALSE(r.ok()) << c.text;
    EXPECT_NE(tt::problems(r).find(c.says), std::string::npos) << c.text << tt::problems(r);
    EXPECT_FALSE(fs::exists(s.dir / "participants.tsv")) << c.text;
    EXPECT_EQ(read(s.map), c.text);
  }
}

TEST(DatasetSubjects, RunsThatWouldMixTwoKindsOfLabelAreRefused) {
  // The map inside the dataset.
  {
    Study s;
    const auto r = s.build({"Q7X"}, s.dir / "subjects.tsv");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(tt::problems(r).find("the map of the subjects must lie outside the dataset"), std::string::npos)
        << tt::problems(r);
    EXPECT_FALSE(fs::exists(s.dir / "subjects.tsv"));
  }
  // Made with --subjects: a run without it, or with a map that does not give
  // the dataset's subjects, adds nothing.
  {
    Study s;
    ASSERT_TRUE(s.build({"Q7X"}, s.map).ok());
    const auto before = files_of(s.dir);
    auto r = s.build({"W4Z"}, std::nullopt);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(tt::problems(r).find("was made with --subjects"), std::string::npos) << tt::problems(r);
    r = s.build({"W4Z"}, s.tree.drives.root() / "other.tsv");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(tt::problems(r).find("does not give sub-001"), std::string::npos) << tt::problems(r);
    EXPECT_FALSE(fs::exists(s.tree.drives.root() / "other.tsv"));
    EXPECT_EQ(files_of(s.dir), before);
  }
  // Made without it: a run with it adds nothing and writes no map.
  {
    Study s;
    ASSERT_TRUE(s.build({"Q7X"}, std::nullopt).ok());
    EXPECT_EQ(subjects_of(s.dir), std::set<std::string>{"sub-Q7X"});
    const auto before = files_of(s.dir);
    const auto r = s.build({"W4Z"}, s.map);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(tt::problems(r).find("was made without --subjects"), std::string::npos) << tt::problems(r);
    EXPECT_FALSE(fs::exists(s.map));
    EXPECT_EQ(files_of(s.dir), before);
  }
}
