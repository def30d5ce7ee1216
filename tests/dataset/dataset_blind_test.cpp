// A blinded dataset tried as an analyst would to tell the arms apart: by
// the files' times, by the start each EDF+ header holds, by the key (the
// arms as a keyed hash of the session's name), by another key's archive
// added later, and by what a run leaves for others to read. None may do
// better than chance on a client with sixteen sessions.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cipher/bf_scheme.h"
#include "dataset/blinding.h"
#include "dataset/dataset_build.h"
#include "platform/faults.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::dataset;

namespace {

constexpr std::uint32_t kDay = 739300;
constexpr int kSessions = 16;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// Rows of a table after its header, split into cells.
std::vector<std::vector<std::string>> rows(const std::string& table) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    out.emplace_back();
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) out.back().push_back(cell);
  }
  return out;
}

// The HMAC-SHA256 arm rule: the live arm is armB when the first byte of
// HMAC(key, "sub-X_ses-N") is odd.
bool keyed_live_is_b(const std::string& key, const std::string& session) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(session.data()), session.size(), digest, &length);
  return digest[0] & 1u;
}

// A client's sessions, each a RAW recording with its sham file (recorded
// 90 s apart) and a summary with a decoy; days apart.
std::vector<tt::ClientFile> sessions(const std::string& cid, int count, int first_day = 0) {
  std::vector<tt::ClientFile> files;
  for (int s = 0; s < count; ++s) {
    const auto day = static_cast<std::uint32_t>(kDay + first_day + s);
    char raw[16], sum[16];
    std::snprintf(raw, sizeof raw, "%06d.RAW", 2 * s + 1);
    std::snprintf(sum, sizeof sum, "%06d.SUM", 2 * s + 2);
    files.push_back({"SMR", cid + raw, tt::raw_bytes(day, 36000), tt::raw_bytes(day, 36090)});
    files.push_back({"SMR", cid + sum, tt::sum_bytes(day, 36010), std::nullopt});
  }
  return files;
}

struct Blinded {
  tt::ExportTree tree;
  fs::path dir = tree.drives.root() / "blind";
  fs::path map = tree.drives.root() / "map.tsv";
  DatasetReport build(const std::vector<fs::path>& archives, const std::string& key,
                      const std::string& study = "Foo") {
    DatasetOptions o;
    o.dir = dir;
    o.version = "test";
    o.study = study;
    o.blind_map = map;
    std::ostream quiet(nullptr);
    return build_dataset(archives, key, o, quiet);
  }
  // (sub, ses) -> whether armA is live, from the map.
  std::map<std::pair<std::string, std::string>, bool> a_is_live() const {
    std::map<std::pair<std::string, std::string>, bool> out;
    for (const auto& r : rows(read(map)))
      if (r.size() >= 4 && r[3] == "live") out[{r[0], r[1]}] = r[2] == "acq-armA";
    return out;
  }
};

// The EDF+ header's start date and time ("dd.mm.yyhh.mm.ss").
std::string edf_start(const fs::path& edf) { return read(edf).substr(168, 16); }

// "2025-02-18T10:00:00" as the EDF+ header writes it.
std::string as_edf_start(const std::string& acq_time) {
  return acq_time.substr(8, 2) + "." + acq_time.substr(5, 2) + "." + acq_time.substr(2, 2) +
         acq_time.substr(11, 2) + "." + acq_time.substr(14, 2) + "." + acq_time.substr(17, 2);
}

}  // namespace

TEST(DatasetBlind, NeitherTimesNorHeadersNorTheKeyTellTheArms) {
  Blinded b;
  const std::string key = tt::key_of("Foo");
  const auto archive = tt::client_archive(b.tree, "C1", sessions("C1", kSessions));
  auto r = b.build({archive}, key);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  const auto live = b.a_is_live();
  ASSERT_EQ(live.size(), static_cast<std::size_t>(kSessions));

  int older_is_live = 0, keyed = 0, header_is_live = 0, a_live = 0;
  for (const auto& [session, a_live_here] : live) {
    const auto& [sub, ses] = session;
    const fs::path folder = b.dir / sub / ses;
    a_live += a_live_here;
    const std::string stem = sub + "_" + ses + "_task-SMR_acq-";
    // Times: every file and folder of the session has one modification time.
    std::set<fs::file_time_type> times;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      times.insert(fs::last_write_time(e.path()));
    EXPECT_EQ(times.size(), 1u) << sub << " " << ses << ": the files' times differ";
    const auto ta = fs::last_write_time(folder / "eeg" / (stem + "armA_eeg.json"));
    const auto tb = fs::last_write_time(folder / "eeg" / (stem + "armB_eeg.json"));
    if (ta != tb) older_is_live += (ta < tb) == a_live_here;
    // The key: the arms are no keyed hash of the session's name.
    keyed += keyed_live_is_b(key, sub + "_" + ses) != a_live_here;
    // Headers: both arms carry the start that scans.tsv gives both.
    const std::string a = edf_start(folder / "eeg" / (stem + "armA_eeg.edf"));
    const std::string bb = edf_start(folder / "eeg" / (stem + "armB_eeg.edf"));
    EXPECT_EQ(a, bb) << sub << " " << ses << ": the arms' EDF+ headers start apart";
    for (const auto& row : rows(read(folder / (sub + "_" + ses + "_scans.tsv"))))
      if (row[0].find("_eeg.edf") != std::string::npos) {
        EXPECT_EQ(as_edf_start(row[1]), a) << row[0];
        header_is_live += row[0].find("armA") != std::string::npos && as_edf_start(row[1]) != bb;
      }
  }
  // Nothing better than chance: no rule gives every session's live arm.
  EXPECT_EQ(older_is_live, 0) << "the older file tells the live arm";
  EXPECT_EQ(header_is_live, 0);
  EXPECT_GT(keyed, 0) << "the key tells every arm";
  EXPECT_LT(keyed, kSessions) << "the key tells every arm";
  EXPECT_GT(a_live, 0);
  EXPECT_LT(a_live, kSessions);

  // The map keeps each file's true start: the sham recording's own.
  int sham_starts = 0;
  for (const auto& row : rows(read(b.map)))
    if (row.size() >= 6 && row[3] == "sham" && row[4].find("_eeg.edf") != std::string::npos)
      sham_starts += row[5].substr(11) == "10:01:30";
  EXPECT_EQ(sham_starts, kSessions) << read(b.map);

  // An archive under another key is refused, naming both studies; no
  // session already there changes its arms.
  const auto other = tt::client_archive(b.tree, "D2", sessions("D2", 4), "M", "0123456789ABCDEFGHJKLMNPQS");
  r = b.build({other}, tt::key_of("Bar"), "Bar");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(
      tt::problems(r).find("made with the key of the study \"Foo\"; these archives are of another key (study "
                           "\"Bar\")"),
      std::string::npos)
      << tt::problems(r);
  EXPECT_FALSE(fs::exists(b.dir / "sub-D2"));
  const auto after = b.a_is_live();
  for (const auto& [session, a_live_here] : live)
    EXPECT_EQ(after.at(session), a_live_here) << session.first << " " << session.second << " flipped";
  // Nothing in the dataset tests a guess of the key faster than an archive:
  // the marks are keyed with the key scrypt gives, not with the key text.
  const auto keys = talvo::cipher::archive_keys(key);
  ASSERT_TRUE(keys);
  EXPECT_EQ(read(b.dir / "sub-C1" / ".client-mark"), client_mark(keys->tag, "C1") + "\n");
  EXPECT_NE(read(b.dir / "sub-C1" / ".client-mark"), legacy_client_mark(key, "C1") + "\n");
  EXPECT_EQ(read(b.dir / ".dataset-key"), "study\tFoo\nmark\t" + dataset_key_mark(keys->tag) + "\n");
}

TEST(DatasetBlind, NothingDecipheredIsLeftWhereOthersCanRead) {
  // What a killed run of an earlier version left beside the dataset, and one
  // of this version inside it: a process id that runs no more.
  tt::ExportTree tree;
  const fs::path dir = tree.drives.root() / "plain";
  const std::string gone = "2147483600-0badc0de";
  for (const fs::path& work :
       {fs::path(dir.string() + "." + gone + ".part"), dir / (".add." + gone + ".part")}) {
    fs::create_directories(work / "tree");
    std::ofstream(work / "7.raw") << "Ann Lee";
    std::ofstream(work / "tree" / "participants.tsv") << "participant_id\tsex\nsub-X\tF\n";
  }
  std::ofstream(dir / ("dataset_description.json." + gone + ".part")) << "{";
  DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  std::ostream quiet(nullptr);
  const auto archive = tt::client_archive(tree, "C1", sessions("C1", 1));
  const auto r = build_dataset({archive}, tt::key_of("Foo"), o, quiet);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  for (const auto& e : fs::directory_iterator(dir.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    EXPECT_EQ(read(e.path()).find("Ann Lee"), std::string::npos) << e.path();
  }
  EXPECT_EQ(read(dir / "participants.tsv"), "participant_id\tsex\nsub-C1\tF\n");
}

// A subject folder marked by an earlier version (keyed with the key text)
// still takes its client, and its mark is replaced by this version's.
TEST(DatasetBlind, AnEarlierVersionsMarkIsReplaced) {
  tt::ExportTree tree;
  const fs::path dir = tree.drives.root() / "plain";
  const std::string key = tt::key_of("Foo");
  DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  std::ostream quiet(nullptr);
  ASSERT_TRUE(build_dataset({tt::client_archive(tree, "C1", sessions("C1", 1))}, key, o, quiet).ok());
  std::ofstream(dir / "sub-C1" / ".client-mark", std::ios::binary) << legacy_client_mark(key, "C1") << "\n";
  const auto r = build_dataset({tt::client_archive(tree, "C1", sessions("C1", 1, 7))}, key, o, quiet);
  ASSERT_TRUE(r.ok()) << tt::problems(r);
  EXPECT_EQ(r.archives[0].sessions_added, 1u);
  EXPECT_EQ(read(dir / "sub-C1" / ".client-mark"),
            client_mark(talvo::cipher::archive_keys(key)->tag, "C1") + "\n");
}

// A session whose files cannot all be given one time would tell its arms
// apart by their times: a set that fails is tried again, and one that keeps
// failing adds nothing of the archive.
TEST(DatasetBlind, ASessionWhoseTimesCannotBeSetIsNotAdded) {
  namespace faults = talvo::platform::faults;
  Blinded b;
  const std::string key = tt::key_of("Foo");
  const auto first = tt::client_archive(b.tree, "C1", sessions("C1", 2));
  {
    // One failed set, then the retry holds.
    faults::fail_steps_of(faults::Step::time, 1, EIO);
    const auto r = b.build({first}, key);
    EXPECT_TRUE(faults::fired());
    faults::disarm();
    ASSERT_TRUE(r.ok()) << tt::problems(r);
  }
  std::set<fs::file_time_type> times;
  for (const auto& e : fs::recursive_directory_iterator(b.dir / "sub-C1" / "ses-1"))
    times.insert(fs::last_write_time(e.path()));
  EXPECT_EQ(times.size(), 1u);

  // Every file's bytes and every folder, by path.
  const auto contents = [&b] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(b.dir))
      out[e.path().string()] = e.is_regular_file() ? read(e.path()) : "";
    return out;
  };
  const auto before = contents();
  const auto second = tt::client_archive(b.tree, "D2", sessions("D2", 2), "M", "0123456789ABCDEFGHJKLMNPQS");
  faults::fail_steps_of(faults::Step::time, UINT64_MAX, EIO);
  const auto r = b.build({second}, key);
  faults::disarm();
  EXPECT_FALSE(r.ok());
  EXPECT_NE(tt::problems(r).find("cannot stage the times of ses-1: cannot give every file one time ("),
            std::string::npos)
      << tt::problems(r);
  EXPECT_EQ(contents(), before);
}
