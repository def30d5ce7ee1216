// The dataset as a whole: its layout for live, sham and decoy entries,
// running again and adding archives, failing archives, clashing labels and
// blinding.
#include "dataset/dataset_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "analysis/edf_export.h"
#include "samples/raw_builder.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::dataset;

namespace {

constexpr std::uint32_t kDay = 739300;

struct FileState {
  std::string bytes;
  fs::file_time_type time;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream b;
      b << in.rdbuf();
      s[e.path().lexically_relative(dir).generic_string()] = {b.str(), fs::last_write_time(e.path())};
    }
  return s;
}

struct Fixture {
  tt::ExportTree tree;
  fs::path dir = tree.drives.root() / "dataset";
  std::string key = tt::key_of("Foo");

  DatasetReport build(const std::vector<fs::path>& archives, std::optional<fs::path> map = std::nullopt,
                      const std::string& with_key = "") {
    DatasetOptions o;
    o.dir = dir;
    o.version = "test";
    o.blind_map = std::move(map);
    std::ostringstream progress;
    auto r = build_dataset(archives, with_key.empty() ? key : with_key, o, progress);
    last_progress = progress.str();
    return r;
  }
  std::string last_progress;
};

// The client's own RAW with its sham file, and a SUM of the same session with a decoy.
std::vector<tt::ClientFile> one_session(const std::string& cid, std::uint32_t day, int first = 1) {
  char n1[16], n2[16];
  std::snprintf(n1, sizeof n1, "%06d.RAW", first);
  std::snprintf(n2, sizeof n2, "%06d.SUM", first + 1);
  return {{"SMR", cid + n1, tt::raw_bytes(day, 36000), tt::raw_bytes(day, 36000)},
          {"SMR", cid + n2, tt::sum_bytes(day, 36010), std::nullopt}};
}

bool any_file_holds(const Snapshot& s, const std::string& text) {
  return std::any_of(s.begin(), s.end(), [&](const auto& f) {
    return f.first.find(text) != std::string::npos || f.second.bytes.find(text) != std::string::npos;
  });
}

class DatasetBuild : public ::testing::Test {};

}  // namespace

TEST_F(DatasetBuild, LiveShamAndDecoyEntriesMakeOneSessionOfOneSubject) {
  Fixture f;
  const auto a = tt::client_archive(f.tree, "C-1", one_session("C-1", kDay), "F");
  const auto r = f.build({a});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(r.archives[0].participant, "sub-C1");
  EXPECT_EQ(r.archives[0].sessions_added, 1u);
  const Snapshot s = snapshot(f.dir);
  const std::string ses = "sub-C1/ses-1/";
  for (const std::string name :
       {"eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.edf", "eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.json",
        "eeg/sub-C1_ses-1_task-SMR_acq-live_channels.tsv", "eeg/sub-C1_ses-1_task-SMR_acq-live_events.tsv",
        "eeg/sub-C1_ses-1_task-SMR_acq-sham_eeg.edf", "beh/sub-C1_ses-1_task-SMR_acq-live_beh.tsv",
        "beh/sub-C1_ses-1_task-SMR_acq-live_beh.json", "beh/sub-C1_ses-1_task-SMR_acq-live_events.tsv",
        "sub-C1_ses-1_scans.tsv"})
    EXPECT_TRUE(s.count(ses + name)) << name;
  EXPECT_FALSE(s.count(ses + "beh/sub-C1_ses-1_task-SMR_acq-sham_beh.tsv"));  // a decoy stood there
  EXPECT_EQ(s.at("participants.tsv").bytes, "participant_id\tsex\nsub-C1\tF\n");
  EXPECT_EQ(s.at(ses + "sub-C1_ses-1_scans.tsv").bytes,
            "filename\tacq_time\n"
            "beh/sub-C1_ses-1_task-SMR_acq-live_beh.tsv\t2025-02-18T10:00:10\n"
            "eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.edf\t2025-02-18T10:00:00\n"
            "eeg/sub-C1_ses-1_task-SMR_acq-sham_eeg.edf\t2025-02-18T10:00:00\n");
  // Nothing of the record but code name and sex; nothing of the sham client.
  for (const char* hidden : {"Ann Lee", "1962", "Sham Twin", "0123456789ABCDEFGHJKLMNPQR", "C-1"})
    EXPECT_FALSE(any_file_holds(s, hidden)) << hidden;
  EXPECT_EQ(std::count_if(s.begin(), s.end(),
                          [](const auto& e) { return e.first.find(".part") != std::string::npos; }),
            0);
  EXPECT_NE(f.last_progress.find("3/3 files, about 0:00 left"), std::string::npos) << f.last_progress;
}

TEST_F(DatasetBuild, RunningAgainChangesNothingAndAddingTouchesOnlyWhatIsNew) {
  Fixture f;
  const auto a = tt::client_archive(f.tree, "C1", one_session("C1", kDay));
  ASSERT_TRUE(f.build({a}).ok());
  const Snapshot first = snapshot(f.dir);
  ASSERT_TRUE(f.build({a}).ok());
  EXPECT_EQ(snapshot(f.dir), first);

  // Another client: its subject and its participants row, nothing else.
  const auto b =
      tt::client_archive(f.tree, "C2", one_session("C2", kDay + 1), "M", "0123456789ABCDEFGHJKLMNPQS");
  auto r = f.build({a, b});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  Snapshot second = snapshot(f.dir);
  for (const auto& [name, state] : first)
    if (name != "participants.tsv") {
      EXPECT_EQ(second.at(name), state) << name;
    }
  EXPECT_EQ(second.at("participants.tsv").bytes, "participant_id\tsex\nsub-C1\tF\nsub-C2\tM\n");
  for (const auto& [name, state] : second)
    if (!first.count(name)) {
      EXPECT_TRUE(name.rfind("sub-C2/", 0) == 0 || name == "participants.tsv") << name;
    }

  // A later archive of C1 with one session already there and one new: the
  // new one becomes ses-2; nothing else changes.
  auto files = one_session("C1", kDay);
  for (auto& x : one_session("C1", kDay + 7, 3)) files.push_back(x);
  const auto later = tt::client_archive(f.tree, "C1", files);
  r = f.build({later});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(r.archives[0].sessions_added, 1u);
  const Snapshot third = snapshot(f.dir);
  for (const auto& [name, state] : second) EXPECT_EQ(third.at(name), state) << name;
  EXPECT_TRUE(third.count("sub-C1/ses-2/eeg/sub-C1_ses-2_task-SMR_acq-live_eeg.edf"));
  EXPECT_FALSE(third.count("sub-C1/ses-3/sub-C1_ses-3_scans.tsv"));
}

TEST_F(DatasetBuild, AFailingArchiveLeavesTheDatasetAsItWas) {
  Fixture f;
  const auto good = tt::client_archive(f.tree, "C1", one_session("C1", kDay));
  ASSERT_TRUE(f.build({good}).ok());
  const Snapshot before = snapshot(f.dir);
  // A damaged entry (no recording behind its RAW name) after good files; a
  // wrong key; an archive that is no archive.
  auto files = one_session("C2", kDay);
  files.push_back({"SMR", "C2000009.RAW", "not a recording", std::nullopt});
  const auto damaged = tt::client_archive(f.tree, "C2", files, "M", "0123456789ABCDEFGHJKLMNPQS");
  const auto other_key =
      tt::client_archive(f.tree, "C3", one_session("C3", kDay), "M", "0123456789ABCDEFGHJKLMNPQT");
  const fs::path junk = f.tree.drives.write("junk_sece.zip", "PK not really");
  auto r = f.build({damaged, junk});
  EXPECT_FALSE(r.ok());
  ASSERT_EQ(r.archives.size(), 2u);
  EXPECT_NE(tt::problems(r).find("C2000009.RAW): not converted: not a RAW file"), std::string::npos)
      << tt::problems(r);
  EXPECT_FALSE(r.archives[1].problems.empty());
  EXPECT_EQ(snapshot(f.dir), before);
  r = f.build({other_key}, std::nullopt, tt::key_of("Bar"));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(snapshot(f.dir), before);
  // No work folder left beside the dataset.
  for (const auto& e : fs::directory_iterator(f.dir.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(DatasetBuild, ClientsThatBecomeOneLabelAreRefusedWithBothNames) {
  Fixture f;
  const auto a = tt::client_archive(f.tree, "A-1", one_session("A-1", kDay));
  const auto b =
      tt::client_archive(f.tree, "A_1", one_session("A_1", kDay), "M", "0123456789ABCDEFGHJKLMNPQS");
  const auto c = tt::client_archive(f.tree, "a1", one_session("a1", kDay), "M", "0123456789ABCDEFGHJKLMNPQT");
  // Both refused, in either order: the first given does not win.
  for (const auto& order : {std::vector<fs::path>{a, b}, std::vector<fs::path>{b, a}}) {
    const auto r = f.build(order);
    EXPECT_FALSE(r.archives[0].ok);
    EXPECT_FALSE(r.archives[1].ok);
    EXPECT_NE(tt::problems(r).find("the clients A-1 and A_1 both become sub-A1"), std::string::npos)
        << tt::problems(r);
    EXPECT_FALSE(fs::exists(f.dir / "sub-A1"));
  }
  auto r = f.build({a});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  // Letter case alone: the same folder on Windows.
  r = f.build({c});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(tt::problems(r).find("differs from sub-A1 of the dataset in letter case only"), std::string::npos)
      << tt::problems(r);
  // (By its listed name: on Windows "sub-a1" finds sub-A1.)
  for (const auto& e : fs::directory_iterator(f.dir)) EXPECT_NE(e.path().filename(), "sub-a1");
  // In a later run: sub-A1 keeps A-1's mark, and A_1 is not added to it.
  const Snapshot before = snapshot(f.dir);
  r = f.build({b});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(tt::problems(r).find("the client A_1 becomes sub-A1, which the dataset holds for another client"),
            std::string::npos)
      << tt::problems(r);
  EXPECT_EQ(snapshot(f.dir), before);
  // A-1 itself still adds its new sessions there.
  const auto later = tt::client_archive(f.tree, "A-1", one_session("A-1", kDay + 7, 5));
  r = f.build({later});
  EXPECT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(r.archives[0].sessions_added, 1u);
}

TEST_F(DatasetBuild, BlindedDatasetTellsNoArmAndItsMapLiesOutside) {
  Fixture f;
  std::vector<tt::ClientFile> files;
  for (int s = 0; s < 6; ++s)
    for (auto& x : one_session("C1", kDay + 7 * s, 2 * s + 1)) files.push_back(x);
  const auto a = tt::client_archive(f.tree, "C1", files);
  EXPECT_FALSE(f.build({a}, f.dir / "map.tsv").ok());  // inside the dataset
  EXPECT_FALSE(fs::exists(f.dir / "map.tsv"));
  const fs::path map = f.tree.drives.root() / "map.tsv";
  auto r = f.build({a}, map);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  const Snapshot s = snapshot(f.dir);
  for (const char* arm : {"live", "sham", "Live", "LIVE"})
    EXPECT_FALSE(any_file_holds(s, std::string("acq-") + arm));
  // Both arms' EEG files of a session: neither name nor patient field tells them apart.
  std::map<std::string, int> armA_is_live;
  std::ifstream in(map);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "participant_id\tsession_id\tacq\tarm\tfilename\tacq_time");
  int rows = 0;  // one per file: the RAW recording, its sham, the summary
  while (std::getline(in, line)) {
    ++rows;
    if (line.find("_eeg.edf") == std::string::npos) continue;
    if (line.find("acq-armA\tlive") != std::string::npos) ++armA_is_live["yes"];
    if (line.find("acq-armB\tlive") != std::string::npos) ++armA_is_live["no"];
  }
  EXPECT_EQ(rows, 18);
  EXPECT_EQ(armA_is_live["yes"] + armA_is_live["no"], 6);
  const std::string a_edf = s.at("sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-armA_eeg.edf").bytes;
  const std::string b_edf = s.at("sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-armB_eeg.edf").bytes;
  EXPECT_EQ(a_edf.substr(8, 80), b_edf.substr(8, 80));

  // Again: the same bytes, the map included; an unblinded run into it is refused.
  std::ifstream again(map);
  std::stringstream before;
  before << again.rdbuf();
  ASSERT_TRUE(f.build({a}, map).ok());
  EXPECT_EQ(snapshot(f.dir), s);
  std::ifstream after_in(map);
  std::stringstream after;
  after << after_in.rdbuf();
  EXPECT_EQ(after.str(), before.str());
  r = f.build({a});
  EXPECT_FALSE(r.ok());
  EXPECT_NE(tt::problems(r).find("holds blinded files"), std::string::npos) << tt::problems(r);
  EXPECT_EQ(snapshot(f.dir), s);
}

// Nothing given is dropped without a word: a summary from a later archive
// that belongs to a session the dataset holds is named, with its session,
// and the run fails; the archive's new session is still added.
TEST_F(DatasetBuild, AFileOfASessionAlreadyWrittenIsNamedNotDropped) {
  Fixture f;
  const auto first = tt::client_archive(
      f.tree, "C1", {{"SMR", "C1000001.RAW", tt::raw_bytes(kDay, 36000), tt::raw_bytes(kDay, 36000)}});
  ASSERT_TRUE(f.build({first}).ok());
  const Snapshot before = snapshot(f.dir);
  auto files = one_session("C1", kDay + 7, 3);
  files.push_back({"SMR", "C1000001.RAW", tt::raw_bytes(kDay, 36000), tt::raw_bytes(kDay, 36000)});
  files.push_back({"SMR", "C1000002.SUM", tt::sum_bytes(kDay, 36030), std::nullopt});
  const auto later = tt::client_archive(f.tree, "C1", files);
  const auto r = f.build({later});
  EXPECT_FALSE(r.ok());
  ASSERT_EQ(r.archives[0].left_out.size(), 1u);
  EXPECT_NE(
      r.archives[0].left_out[0].find("C1000002.SUM), started 2025-02-18T10:00:30, belongs to sub-C1 ses-1"),
      std::string::npos)
      << r.archives[0].left_out[0];
  EXPECT_EQ(r.archives[0].sessions_added, 1u);
  const Snapshot after = snapshot(f.dir);
  for (const auto& [name, state] : before) EXPECT_EQ(after.at(name), state) << name;
  EXPECT_TRUE(after.count("sub-C1/ses-2/beh/sub-C1_ses-2_task-SMR_acq-live_beh.tsv"));
  EXPECT_FALSE(after.count("sub-C1/ses-1/beh/sub-C1_ses-1_task-SMR_acq-live_beh.tsv"));
}

// What the study team adds stays: its columns of participants.tsv and their
// values, its participants.json; a later --name or --line-freq is not taken
// silently, nor mixed with what the dataset holds.
TEST_F(DatasetBuild, WhatTheStudyTeamAddsStaysAndLaterOptionsAreNotMixed) {
  Fixture f;
  const auto a = tt::client_archive(f.tree, "C1", one_session("C1", kDay));
  const auto b =
      tt::client_archive(f.tree, "C2", one_session("C2", kDay + 1), "M", "0123456789ABCDEFGHJKLMNPQS");
  const auto c =
      tt::client_archive(f.tree, "C3", one_session("C3", kDay + 2), "M", "0123456789ABCDEFGHJKLMNPQT");
  DatasetOptions o;
  o.dir = f.dir;
  o.version = "test";
  o.name = "\xc3\x89tude \xe2\x80\x94 pilot";
  o.line_frequency = 50;
  std::ostream quiet(nullptr);
  ASSERT_TRUE(build_dataset({a}, f.key, o, quiet).ok());
  std::ofstream(f.dir / "participants.tsv", std::ios::binary)
      << "participant_id\tsex\tage\tgroup\nsub-C1\tF\t34\tA\n";
  std::ofstream(f.dir / "participants.json", std::ios::binary) << "{\"age\": {\"Units\": \"years\"}}\n";
  auto r = f.build({b});  // neither --name nor --line-freq: the dataset's are kept
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  Snapshot s = snapshot(f.dir);
  EXPECT_EQ(s.at("participants.tsv").bytes,
            "participant_id\tsex\tage\tgroup\nsub-C1\tF\t34\tA\nsub-C2\tM\tn/a\tn/a\n");
  EXPECT_EQ(s.at("participants.json").bytes, "{\"age\": {\"Units\": \"years\"}}\n");
  EXPECT_NE(s.at("sub-C2/ses-1/eeg/sub-C2_ses-1_task-SMR_acq-live_eeg.json")
                .bytes.find("\"PowerLineFrequency\": 50"),
            std::string::npos);
  EXPECT_NE(s.at("dataset_description.json").bytes.find("\"Name\": \"\xc3\x89tude \xe2\x80\x94 pilot\""),
            std::string::npos);
  // Another name or line frequency: refused, saying what the dataset holds.
  const struct {
    std::string name;
    std::optional<double> line;
    std::string said;
  } refused[] = {{"Other", std::nullopt, "is named \"\xc3\x89tude \xe2\x80\x94 pilot\""},
                 {"", 60.0, "give PowerLineFrequency 50: --line-freq 60 would mix two"}};
  for (const auto& x : refused) {
    o.name = x.name;
    o.line_frequency = x.line;
    r = build_dataset({c}, f.key, o, quiet);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(tt::problems(r).find(x.said), std::string::npos) << tt::problems(r);
    EXPECT_EQ(snapshot(f.dir), s);
  }
}

// The summary's events come in onset order, and a period's rows last as
// long as the period.
// A recording whose time stamps leave 4 s out: its EDF+ file is EDF+D, the
// sidecar's RecordingDuration counts the gap (6 s of data end 10 s after the
// start), the events name the gap, and the scans table gives the start.
TEST_F(DatasetBuild, ARecordingWithAGapLastsToItsLastRecord) {
  Fixture f;
  const auto a = tt::client_archive(
      f.tree, "G-1", {{"SMR", "G-1000001.RAW", tt::raw_bytes_with_gap(kDay, 36000), std::nullopt}}, "F");
  const auto r = f.build({a});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  const Snapshot s = snapshot(f.dir);
  const std::string eeg = "sub-G1/ses-1/eeg/sub-G1_ses-1_task-SMR_acq-live_";
  EXPECT_EQ(s.at(eeg + "eeg.edf").bytes.substr(192, 5), "EDF+D");
  for (const char* field : {"\"RecordingDuration\": 10.0", "\"RecordingType\": \"discontinuous\""})
    EXPECT_NE(s.at(eeg + "eeg.json").bytes.find(field), std::string::npos) << s.at(eeg + "eeg.json").bytes;
  EXPECT_NE(s.at(eeg + "events.tsv").bytes.find("\n3\t0\tGap\t4 s\n"), std::string::npos)
      << s.at(eeg + "events.tsv").bytes;
  EXPECT_EQ(s.at("sub-G1/ses-1/sub-G1_ses-1_scans.tsv").bytes,
            "filename\tacq_time\neeg/sub-G1_ses-1_task-SMR_acq-live_eeg.edf\t2025-02-18T10:00:00\n");
  // A recording without a gap lasts its records.
  const auto b = tt::client_archive(f.tree, "C-1", one_session("C-1", kDay), "F");
  ASSERT_TRUE(f.build({b}).ok());
  const std::string plain =
      snapshot(f.dir).at("sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.json").bytes;
  for (const char* field : {"\"RecordingDuration\": 3.0", "\"RecordingType\": \"continuous\""})
    EXPECT_NE(plain.find(field), std::string::npos) << plain;
}

TEST_F(DatasetBuild, SummaryEventsInOnsetOrderWithPeriodLengths) {
  Fixture f;
  const auto a = tt::client_archive(f.tree, "C1", one_session("C1", kDay));
  ASSERT_TRUE(f.build({a}).ok());
  std::istringstream in(
      snapshot(f.dir).at("sub-C1/ses-1/beh/sub-C1_ses-1_task-SMR_acq-live_events.tsv").bytes);
  std::string line;
  std::getline(in, line);
  double last = -1;
  int periods = 0;
  std::map<std::string, std::string> length_of;
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 8u) << line;
    EXPECT_GE(std::stod(cells[0]), last) << line;
    last = std::stod(cells[0]);
    if (cells[2] == "PERIOD" && cells[5] == "length") length_of[cells[3]] = cells[6];
    rows.push_back(cells);
  }
  for (const auto& r : rows)
    if (r[2] == "PERIOD") {
      ++periods;
      EXPECT_EQ(r[1], length_of[r[3]]) << r[5];
    } else {
      EXPECT_EQ(r[1], "n/a");
    }
  EXPECT_GT(periods, 0);
  EXPECT_FALSE(length_of.empty());
}

// What reading a recording warns of (a channel left out) and what writing
// its EDF+ file warns of (a jump of its time stamps) are each said once.
TEST_F(DatasetBuild, AConversionsWarningsAreGivenOnce) {
  Fixture f;
  auto plan = talvo::samples::realistic_raw(2, 256, 6, 2);
  plan.datecode = kDay;
  plan.timecode = 36000;
  for (auto& c : plan.channels)
    for (std::size_t b = 3; b < c.blocks.size(); ++b) c.blocks[b].timestamp += 4;
  plan.channels.push_back(plan.channels.back());
  plan.channels.back().blocks.clear();
  const auto a = tt::client_archive(
      f.tree, "W-1", {{"SMR", "W-1000001.RAW", talvo::samples::build_raw(plan).str(), std::nullopt}}, "F");
  const auto r = f.build({a});
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  const auto& warnings = r.archives[0].warnings;
  const auto has = [&](const std::string& part) {
    return std::count_if(warnings.begin(), warnings.end(),
                         [&](const std::string& w) { return w.find(part) != std::string::npos; });
  };
  EXPECT_EQ(has("left out: it holds no data"), 1) << tt::problems(r);
  EXPECT_GE(has("Gap") + has("jump"), 1) << tt::problems(r);
  for (const auto& w : warnings) EXPECT_EQ(std::count(warnings.begin(), warnings.end(), w), 1) << w;
}
