// Two workstations on one file server. The client data folder and the export
// folder lie on a Samba share that this process (workstation A) and a second
// process (workstation B: this test program started again for the one test)
// reach through mounts of their own, each with its own SMB sessions.
// scripts/with-samba serves the share and names the mounts in TALVO_SHARE_A
// and TALVO_SHARE_B, and the folder the server keeps it in in
// TALVO_SHARE_SERVER; without them every test is skipped.
//
// Each workstation maps the share as drive S: (a link in its own drive
// folder) and keeps its program folder on its own drive C:. The two sides
// meet at barriers, so their steps start at the same moment; B tells A what
// it did in a report file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "clients/guid.h"
#include "core/text.h"
#include "export_fixture.h"
#include "platform/environment.h"
#include "platform/host_names.h"
#include "platform/paths.h"
#include "platform/work_names.h"
#include "samples/install_tree.h"
#include "settings/settings_file.h"
#include "support/child_process.h"
#include "support/child_test.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kWait = std::chrono::seconds(120);  // for the other side, at most
const char* const kFolders[] = {"SMR", "AT", "EXP"};

// What the tests did, printed when the program ends (for the tally of a run).
struct Tally {
  int runs = 0;                 // exports, index rebuilds, lists, client creations
  int archives_verified = 0;    // archives opened, verified and extracted
  int records_checked = 0;      // client records, index entries and directory lines checked
  int stale_index_entries = 0;  // index entries naming a GUID that another workstation replaced
  int short_first_lists = 0;    // lists made while both gave GUIDs that missed a client
  ~Tally() {
    if (runs)
      std::printf(
          "share tally: %d runs, %d archives verified, %d records checked, %d stale index entries, "
          "%d short lists while GUIDs were given\n",
          runs, archives_verified, records_checked, stale_index_entries, short_first_lists);
  }
} tally;

std::optional<fs::path> env_path(const char* name) {
  auto v = platform::environment_value(name);
  if (!v || v->empty()) return std::nullopt;
  return platform::path_from_bytes(*v);
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool appears_within(const fs::path& file, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

fs::path with_suffix(fs::path p, const std::string& suffix) { return p += suffix; }

// One workstation: a drive folder of its own whose drive S: is the share's
// folder for the running test, as this workstation's mount reaches it.
class Station {
 public:
  Station(const fs::path& mount, bool first) : tree("s:/Talvo/Clients") {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    share_ = mount / test->name();
    if (first) {
      fs::remove_all(share_);
      fs::create_directories(share_ / "Talvo" / "Clients");
      fs::create_directories(share_ / "Talvo" / "Export");
    }
    fs::create_directory_symlink(share_, tree.drives.root() / "s");
    tree.env.values["EXPORTPATH"] = "s:/Talvo/Export";
    clients::SetEdict(tree.env);
  }
  tt::ExportTree tree;
  const fs::path& share() const { return share_; }

 private:
  fs::path share_;
};

// The two sides' meeting points and B's report, in files beside A's scratch
// folders (local, not on the share under test).
class Pair {
 public:
  // In B: set when this process is workstation B.
  static std::optional<Pair> child() {
    auto base = env_path("TALVO_SHARE_CHILD");
    if (!base) return std::nullopt;
    return Pair(*base, 'b');
  }
  static Pair parent() {
    static int counter = 0;
    return Pair(fs::path(TALVO_TEST_SCRATCH) /
                    ("share-" + std::to_string(platform::process_id()) + "-" + std::to_string(counter++)),
                'a');
  }
  ~Pair() {
    if (side_ == 'a')
      for (const auto& f : made_) fs::remove(f);
  }
  Pair(Pair&&) = default;

  // Waits until the other side has reached the same point; false when it
  // does not come within kWait.
  bool meet(const std::string& point) {
    const fs::path mine = with_suffix(base_, "." + point + "." + side_);
    std::ofstream(mine) << "here\n";
    made_.push_back(mine);
    const fs::path other = with_suffix(base_, "." + point + "." + (side_ == 'a' ? 'b' : 'a'));
    made_.push_back(other);
    return appears_within(other, kWait);
  }
  // B: its report, written whole before the last meeting.
  void report(const std::vector<std::string>& lines) {
    std::ofstream out(with_suffix(base_, ".report"));
    for (const auto& l : lines) out << l << '\n';
  }
  // A: B's report lines.
  std::vector<std::string> report_lines() {
    const fs::path p = with_suffix(base_, ".report");
    made_.push_back(p);
    std::istringstream in(text_of(p));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // A: starts B for the running test.
  std::optional<tt::ChildProcess> start() const {
    return tt::start_this_test("TALVO_SHARE_CHILD", platform::bytes_from_path(base_));
  }

 private:
  Pair(fs::path base, char side) : base_(std::move(base)), side_(side) {}
  fs::path base_;
  char side_;
  std::vector<fs::path> made_;
};

// Skips the test without the share; else the mount this process uses.
#define SHARE_OR_SKIP(mount)                                                                    \
  auto mount##_a = env_path("TALVO_SHARE_A");                                                   \
  auto mount##_b = env_path("TALVO_SHARE_B");                                                   \
  if (!mount##_a || !mount##_b || !env_path("TALVO_SHARE_SERVER"))                              \
    GTEST_SKIP() << "no Samba share: run under scripts/with-samba (root and /dev/fuse needed)"; \
  const fs::path mount = child ? *mount##_b : *mount##_a

// B's end: its report written, the last meeting reached, its exit status.
[[noreturn]] void child_ends(Pair& pair, const std::vector<std::string>& lines, bool ok) {
  pair.report(lines);
  pair.meet("end");
  std::_Exit(ok ? 0 : 1);
}

// A: waits for B's end and returns its report; records failures.
std::vector<std::string> await_child(Pair& pair, tt::ChildProcess& process) {
  EXPECT_TRUE(pair.meet("end")) << "workstation B did not finish";
  std::vector<std::string> lines = pair.report_lines();
  if (lines.empty()) process.kill();
  EXPECT_EQ(process.wait(), std::optional<int>(0));
  return lines;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The work files that the writers leave only when they are killed.
bool is_work_file(const std::string& name) { return name.ends_with(".part"); }

// The session files of one client: suite path of its row -> content.
struct Sessions {
  std::vector<std::string> rows;
  std::map<std::string, std::string> content;  // relative path below DATAPATH ("C1/SMR/..") -> bytes
};

Sessions add_sessions(const tt::ExportTree& tree, const std::string& cid, std::size_t files, char fill) {
  Sessions s;
  for (std::size_t i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%06zu.RAW", cid.c_str(), i + 1);
    std::string bytes(30000 + 7000 * i, static_cast<char>(fill + i));
    bytes.replace(0, cid.size(), cid);
    s.rows.push_back(tree.add_file(cid, kFolders[i % 3], name, bytes));
    s.content[cid + "/" + kFolders[i % 3] + "/" + name] = bytes;
  }
  return s;
}

int rounds(int fallback) {
  auto v = platform::environment_value("TALVO_SHARE_ROUNDS");
  return v ? std::max(1, std::atoi(v->c_str())) : fallback;
}

}  // namespace

// Both workstations export the shared client C1 and a client of their own,
// round after round, into the one export folder. Every export must land
// under a name of its own, and every archive must verify and extract to the
// sources.
TEST(TwoWorkstations, ExportTheSameAndDifferentClientsAtOnce) {
  auto child = Pair::child();
  SHARE_OR_SKIP(mount);
  const int n = rounds(12);  // C1 gets 2n archives of the 101 names a client has
  Station station(mount, !child);
  auto& tree = station.tree;
  const std::string own = child ? "B1" : "A1";

  std::map<std::string, Sessions> sessions;
  if (!child) {
    for (const std::string cid : {"C1", "A1", "B1"}) {
      // A1 and B1 have GUIDs without a twin folder: decoys stand beside them.
      tree.add_client(cid, cid == "C1" ? std::string(tt::kGuid) : cid + std::string(tt::kGuid).substr(2),
                      false);
      sessions[cid] = add_sessions(tree, cid, 3, cid[0] == 'C' ? 'c' : cid[0] == 'A' ? 'a' : 'b');
    }
    // C1's sham twin: its folder is named by C1's GUID. The hidden bit that
    // marks it cannot be set through the mount (see docs/shared-data-folder.md);
    // the export finds the twin by its name alone.
    tree.put(tree.data() + "/" + std::string(tt::kGuid) + "/CLIENT.",
             "[client]\nclientid=C1\nxguid=" + std::string(tt::kGuid) + "\nfullname=Somebody Else\n");
    for (std::size_t i = 0; i < 2; ++i)
      tree.put(tree.data() + "/" + std::string(tt::kGuid) + "/" + kFolders[i] + "/" + std::string(tt::kGuid) +
                   "00000" + std::to_string(i + 1) + ".RAW",
               "sham " + std::to_string(i) + std::string(20000, 's'));
  }

  Pair pair = child ? std::move(*child) : Pair::parent();
  std::optional<tt::ChildProcess> process = child ? std::nullopt : pair.start();
  if (!child) {
    ASSERT_TRUE(process);
  }
  // B builds its rows from the same tree as the listing would give them.
  const auto rows_of = [&](const std::string& cid) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < 3; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%06zu.RAW", cid.c_str(), i + 1);
      rows.push_back(tree.data() + "/" + cid + "\\" + kFolders[i % 3] + "\\" + name);
    }
    return rows;
  };
  const auto record_of = [&](const std::string& cid) -> SettingsMap {
    auto r = clients::GetClientFile(tree.data() + "/" + cid);
    return r ? *r : SettingsMap{};
  };

  if (!pair.meet("start")) {
    if (child) std::_Exit(2);
    FAIL() << "workstation B did not start";
  }
  std::vector<std::string> mine;
  bool ok = true;
  for (int round = 0; round < n; ++round) {
    for (const std::string& cid : {std::string("C1"), own}) {
      auto r = do_lst(tt::marked(rows_of(cid)), record_of(cid), tree.env, nullptr, tree.options());
      ok = ok && r.status == ExportStatus::written;
      mine.push_back(r.status == ExportStatus::written ? "archive\t" + r.archive : "failed\t" + r.message);
    }
  }
  if (child) child_ends(pair, mine, ok);

  std::vector<std::string> theirs = await_child(pair, *process);
  tally.runs += static_cast<int>(mine.size() + theirs.size());
  // Every export wrote an archive, under a name no other export had.
  std::multiset<std::string> written;
  for (const auto* side : {&mine, &theirs})
    for (const auto& line : *side) {
      EXPECT_TRUE(line.starts_with("archive\t")) << line;
      if (line.starts_with("archive\t")) written.insert(fs::path(line.substr(8)).filename().string());
    }
  EXPECT_EQ(written.size(), static_cast<std::size_t>(4 * n));
  // On the server: exactly these archives, nothing half-written beside them.
  const fs::path server_exports =
      *env_path("TALVO_SHARE_SERVER") / station.share().filename() / "Talvo" / "Export";
  const auto on_server = names_in(server_exports);
  EXPECT_EQ(std::multiset<std::string>(on_server.begin(), on_server.end()), written);

  const std::string key = tt::key_of("Foo");
  const bool stock = tt::stock_readers_reachable();
  for (const auto& name : on_server) {
    SCOPED_TRACE(name);
    const std::string cid = name.substr(0, name.find('_'));
    ASSERT_TRUE(sessions.contains(cid));
    const fs::path path = server_exports / name;
    std::string error;
    auto sealed = SealedArchive::open(path, error);
    ASSERT_TRUE(sealed) << error;
    const auto problems = verify_archive(*sealed, key);
    EXPECT_TRUE(problems.empty()) << problems.front();
    auto lines = read_directory(*sealed, key, error);
    ASSERT_TRUE(lines) << error;
    std::size_t shams = 0;
    for (const auto& l : *lines) shams += l.kind() == EntryKind::sham;
    // C1's two files with a twin are paired with it, not with a decoy.
    EXPECT_EQ(shams, cid == "C1" ? 2u : 0u);
    const fs::path out = tree.drives.root() / "out" / name;
    const auto extracted = extract_archive(*sealed, key, out);
    EXPECT_TRUE(extracted.empty()) << extracted.front();
    for (const auto& [rel, bytes] : sessions[cid].content) EXPECT_EQ(text_of(out / rel), bytes) << rel;
    fs::remove_all(out);
    if (stock) {
      const auto said = tt::run_command("unzip -tq '" + path.string() + "'");
      EXPECT_EQ(said.status, 0) << said.out;
    }
    ++tally.archives_verified;
    tally.records_checked += static_cast<int>(lines->size());
  }
}

// Clients whose records were written before GUIDs: both workstations give
// the records their GUIDs at once in their first scans, then workstation A
// rebuilds Clients.index once, and again over and over while B lists the
// clients. Every list of the second part is complete; afterwards the index and every record are
// whole, each record holds one GUID, and the next rebuild names it.
TEST(TwoWorkstations, IndexRebuiltWhileListedAndGuidsGivenAtOnce) {
  auto child = Pair::child();
  SHARE_OR_SKIP(mount);
  const int trials = rounds(3);
  constexpr int kClients = 30;
  Station station(mount, !child);
  auto& tree = station.tree;
  Pair pair = child ? std::move(*child) : Pair::parent();
  std::optional<tt::ChildProcess> process = child ? std::nullopt : pair.start();
  if (!child) {
    ASSERT_TRUE(process);
  }

  std::vector<std::string> mine;
  int wrong = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string data = concat("s:/Talvo/Trial", std::to_string(trial));
    Edict env = tree.env;
    env.values["DATAPATH"] = data;
    if (!child)
      for (int i = 0; i < kClients; ++i) {
        const std::string code = concat("L", std::to_string(100 + i));
        samples::write_suite_file(data + "/" + code + "/CLIENT.",
                                  samples::client_record_text(code, "Old " + code));
        if (i % 3 == 0) samples::write_suite_file(data + "/" + code + "/SMR/STAGES.1", "stages");
      }
    if (!pair.meet(concat("trial", std::to_string(trial)))) break;
    clients::SetEdict(env);
    // Both scan at once, so both give the records their GUIDs: A rebuilds the
    // index, B lists the clients and builds the missing index for it.
    std::size_t first = 0;
    if (child)
      first = clients::makeClist(no_progress(), false).size();
    else
      EXPECT_EQ(clients::NewClientIndexNeeded(no_progress(), env, true), clients::kIndexOk);
    if (!pair.meet(concat("guids", std::to_string(trial)))) break;
    // An index written by a scan that ran while the other workstation renamed
    // records into place may lack a client until the next rebuild (through
    // smbnetfs): A rebuilds once before B's lists are counted.
    if (!child) {
      EXPECT_EQ(clients::NewClientIndexNeeded(no_progress(), env, true), clients::kIndexOk);
    }
    if (!pair.meet(concat("rebuilt", std::to_string(trial)))) break;
    // Then A rebuilds the index over and over while B lists.
    const auto until = Clock::now() + std::chrono::seconds(4);
    int runs = 1, wrong_now = 0;
    std::set<std::size_t> wrong_sizes;
    do {
      ++runs;
      if (child) {
        const auto lines = clients::makeClist(no_progress(), false);
        if (lines.size() != static_cast<std::size_t>(kClients)) {
          ++wrong_now;
          wrong_sizes.insert(lines.size());
        }
      } else {
        EXPECT_EQ(clients::NewClientIndexNeeded(no_progress(), env, true), clients::kIndexOk);
      }
    } while (Clock::now() < until);
    wrong += wrong_now;
    std::string sizes;
    for (auto n : wrong_sizes) sizes += concat(" ", std::to_string(n));
    mine.push_back(concat("runs\t", std::to_string(runs), "\twrong\t", std::to_string(wrong_now), "\tfirst\t",
                          std::to_string(first), "\t", sizes));
    if (!pair.meet(concat("trial-end", std::to_string(trial)))) break;
  }
  if (child) child_ends(pair, mine, wrong == 0);

  const auto theirs = await_child(pair, *process);
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(trials));
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(trial);
    // B's lists were complete every time.
    std::istringstream b(theirs[trial]);
    std::string word;
    int b_runs = 0, b_wrong = 0, b_first = 0;
    b >> word >> b_runs >> word >> b_wrong >> word >> b_first;
    // A list made while the other workstation renames records into place
    // can miss one through smbnetfs (docs/shared-data-folder.md): counted.
    if (b_first != kClients) ++tally.short_first_lists;
    EXPECT_EQ(b_wrong, 0) << "of " << b_runs
                          << " lists; their sizes:" << theirs[trial].substr(theirs[trial].rfind('\t') + 1);
    std::istringstream a(mine[trial]);
    int a_runs = 0;
    a >> word >> a_runs;
    tally.runs += a_runs + b_runs;

    const fs::path server = *env_path("TALVO_SHARE_SERVER") / station.share().filename() / "Talvo" /
                            ("Trial" + std::to_string(trial));
    std::map<std::string, std::string> record_guids;  // code name -> the GUID its record holds
    auto index = clients::decode_index(text_of(server / "Clients.index"));
    ASSERT_TRUE(index) << "Clients.index is not whole";
    EXPECT_EQ(index->size(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
      const std::string code = "L" + std::to_string(100 + i);
      const std::string text = text_of(server / code / "CLIENT.");
      auto record = settings::LoadConfigString(text);
      ASSERT_TRUE(record) << code << ":\n" << text;
      EXPECT_EQ((*record)["client.clientid"], code);
      EXPECT_EQ((*record)["client.fullname"], "Old " + code);
      std::size_t guids = 0;
      for (std::size_t at = text.find("xguid="); at != std::string::npos; at = text.find("xguid=", at + 1))
        ++guids;
      EXPECT_EQ(guids, 1u) << code << ":\n" << text;
      EXPECT_TRUE(clients::is_compact_guid((*record)["client.xguid"])) << code;
      ASSERT_TRUE(index->contains(code)) << code;
      record_guids[code] = (*record)["client.xguid"];
      if (index->at(code).xguid != record_guids[code]) ++tally.stale_index_entries;
      EXPECT_EQ(index->at(code).classes.size(), i % 3 == 0 ? 1u : 0u) << code;
      tally.records_checked += 2;
      for (const auto& name : names_in(server / code))
        EXPECT_FALSE(is_work_file(name)) << code << "/" << name;
    }
    for (const auto& name : names_in(server)) EXPECT_FALSE(is_work_file(name)) << name;
    // The index is a cache of the records: written from a scan that read a
    // record just before the other workstation gave it its GUID, it names the
    // GUID that lost, until the next rebuild.
    Edict env = tree.env;
    env.values["DATAPATH"] = "s:/Talvo/Trial" + std::to_string(trial);
    ASSERT_EQ(clients::NewClientIndexNeeded(no_progress(), env, true), clients::kIndexOk);
    auto rebuilt = clients::decode_index(text_of(server / "Clients.index"));
    ASSERT_TRUE(rebuilt);
    for (const auto& [code, guid] : record_guids) {
      ASSERT_TRUE(rebuilt->contains(code)) << code;
      EXPECT_EQ(rebuilt->at(code).xguid, guid) << code;
    }
  }
}

// Both workstations create a client with the same code name at the same
// moment, round after round (B in lower case every other round, which the
// server takes for the same name): one succeeds, the other is told the name
// is taken, and the record is the winner's, whole.
TEST(TwoWorkstations, SameNewCodeNameAtOnce) {
  auto child = Pair::child();
  SHARE_OR_SKIP(mount);
  const int n = rounds(20);
  Station station(mount, !child);
  auto& tree = station.tree;
  Pair pair = child ? std::move(*child) : Pair::parent();
  std::optional<tt::ChildProcess> process = child ? std::nullopt : pair.start();
  if (!child) {
    ASSERT_TRUE(process);
  }
  const char side = child ? 'B' : 'A';
  std::vector<std::string> mine;
  for (int round = 0; round < n; ++round) {
    if (!pair.meet("round" + std::to_string(round))) break;
    std::string code = "New" + std::to_string(round);
    if (child && round % 2 == 1) std::transform(code.begin(), code.end(), code.begin(), ::tolower);
    std::string why;
    bool taken = false;
    auto record = clients::CreateNewClientOnly(code, std::string("Made by ") + side, "1/2/1990", "F",
                                               tree.env, &why, &taken);
    mine.push_back(record ? "made" : taken ? "taken" : "failed\t" + why);
  }
  if (child) child_ends(pair, mine, true);

  const auto theirs = await_child(pair, *process);
  ASSERT_EQ(mine.size(), static_cast<std::size_t>(n));
  ASSERT_EQ(theirs.size(), static_cast<std::size_t>(n));
  tally.runs += 2 * n;
  const fs::path server = *env_path("TALVO_SHARE_SERVER") / station.share().filename() / "Talvo" / "Clients";
  EXPECT_EQ(names_in(server).size(), static_cast<std::size_t>(n));
  for (int round = 0; round < n; ++round) {
    SCOPED_TRACE(round);
    std::set<std::string> outcomes{mine[round], theirs[round]};
    EXPECT_EQ(outcomes, (std::set<std::string>{"made", "taken"}));
    const std::string winner = mine[round] == "made" ? "A" : "B";
    const std::string code = "New" + std::to_string(round);
    auto record = clients::GetClientFile(tree.data() + "/" + code);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["client.fullname"], "Made by " + winner);
    EXPECT_TRUE(clients::is_compact_guid((*record)["client.xguid"]));
    ++tally.records_checked;
    for (const auto& name : names_in(server / (*record)["client.clientid"])) EXPECT_EQ(name, "CLIENT.");
  }
}
