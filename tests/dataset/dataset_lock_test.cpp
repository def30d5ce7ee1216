// One run at a time writes a dataset: two runs at once lose nothing, a run
// that finds the dataset held waits or stops, and a lock whose process is
// gone is taken over.
#include "dataset/dataset_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/text.h"
#include "dataset/dataset_build.h"
#include "platform/processes.h"
#include "platform/work_names.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::dataset;

namespace {

// Day 739300 is 2025-02-18 in the dates the dataset writes.
constexpr std::uint32_t kDay = 739300;

// The SUM starts ten seconds after the RAW on the same day, close enough for both to fall into one
// session of the client.
std::vector<tt::ClientFile> one_session(const std::string& cid, std::uint32_t day) {
  return {{"SMR", cid + "000001.RAW", tt::raw_bytes(day, 36000), tt::raw_bytes(day, 36000)},
          {"SMR", cid + "000002.SUM", tt::sum_bytes(day, 36010), std::nullopt}};
}

// A file that is missing gives an empty string and no exception, so a lost table shows up as a
// failed comparison.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

}  // namespace

// Eight clients are split between two threads that build into the same folder. Whichever run gets
// the dataset first, the other must keep its rows, so the table has to end with all eight in
// order. Each trial uses a folder of its own, so both runs start without a dataset.
TEST(DatasetLock, TwoRunsAtOnceLoseNoParticipant) {
  tt::ExportTree tree;
  std::vector<fs::path> archives;
  const std::string guids = "STUVWXYZ";
  // Each client needs an identity of its own: the first 25 characters of kGuid are kept and one
  // letter of `guids` follows, so P0 ends in S and P7 in Z.
  for (int c = 0; c < 8; ++c) {
    const std::string cid = talvo::concat("P", std::to_string(c));
    archives.push_back(tt::client_archive(tree, cid, one_session(cid, kDay + c), "F",
                                          std::string(tt::kGuid.substr(0, 25)) + guids[c]));
  }
  for (int trial = 0; trial < 3; ++trial) {
    const fs::path dir = tree.drives.root() / ("race-" + std::to_string(trial));
    // Each thread writes only its own slot of `ok` and `said`, and these are read after both
    // joins, so they need no mutex.
    bool ok[2] = {false, false};
    std::string said[2];
    std::thread runs[2];
    for (int t = 0; t < 2; ++t)
      runs[t] = std::thread([&, t] {
        DatasetOptions o;
        o.dir = dir;
        o.version = "test";
        std::ostream quiet(nullptr);
        std::vector<fs::path> mine;
        // Thread 0 takes archives 0, 2, 4 and 6, thread 1 takes 1, 3, 5 and 7. No client is in
        // both runs, so a missing row can only come from one run overwriting the other's table.
        for (std::size_t a = t; a < archives.size(); a += 2) mine.push_back(archives[a]);
        const auto r = build_dataset(mine, tt::key_of("Foo"), o, quiet);
        ok[t] = r.ok();
        for (const auto& p : r.problems) said[t] += p + "\n";
        for (const auto& a : r.archives)
          for (const auto& p : a.problems) said[t] += p + "\n";
      });
    for (auto& r : runs) r.join();
    EXPECT_TRUE(ok[0] && ok[1]) << "trial " << trial << ": " << said[0] << said[1];
    std::string expected = "participant_id\tsex\n";
    for (int c = 0; c < 8; ++c) expected += "sub-P" + std::to_string(c) + "\tF\n";
    EXPECT_EQ(read(dir / "participants.tsv"), expected) << "trial " << trial;
  }
}

TEST(DatasetLock, AHeldDatasetIsWaitedForOrRefusedAndAGoneHoldersLockIsTakenOver) {
  tt::ExportTree tree;
  const auto archive = tt::client_archive(tree, "C1", one_session("C1", kDay));
  const fs::path dir = tree.drives.root() / "held";
  fs::create_directories(dir);
  DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  std::ostringstream said;
  {
    std::string error;
    // The lock is held by the test's own process, which is why the refusal below must name
    // process_id().
    auto held = DatasetLock::take(dir, false, said, error);
    ASSERT_TRUE(held) << error;
    // --no-wait: status 1, the holder named, nothing written.
    o.wait = false;
    auto r = build_dataset({archive}, tt::key_of("Foo"), o, said);
    EXPECT_FALSE(r.ok());
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(
        r.problems[0].find("is being written by process " + std::to_string(talvo::platform::process_id())),
        std::string::npos)
        << r.problems[0];
    EXPECT_FALSE(fs::exists(dir / "participants.tsv"));
    // Waiting: the run goes on once the holder is done.
    o.wait = true;
    std::ostringstream waiting;
    std::thread later([&] { r = build_dataset({archive}, tt::key_of("Foo"), o, waiting); });
    for (int i = 0; i < 200 && waiting.str().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(dir / "participants.tsv"));
    // The lock has to go before the join: the other thread waits for it, and joining first would
    // leave both waiting on each other. `r` is read only after the join, as that thread assigns
    // it.
    held.reset();
    later.join();
    EXPECT_TRUE(r.ok());
    EXPECT_NE(waiting.str().find("waiting until it is done"), std::string::npos) << waiting.str();
  }
  EXPECT_FALSE(fs::exists(dir / ".lock"));
  // A lock left by a process that is gone from this machine is taken over;
  // one of a running process (this one) or of another machine is not.
  const struct {
    std::string holder;
    bool taken;
  } locks[] = {
      {"process\t2147483600\nhost\t" + talvo::platform::host_name() + "\nstart\t2026-01-01T00:00:00Z\n",
       true},
      {"process\t" + std::to_string(talvo::platform::process_id()) + "\nhost\t" +
           talvo::platform::host_name() + "\nstart\t2026-01-01T00:00:00Z\n",
       false},
      {"process\t2147483600\nhost\tanother-host\nstart\t2026-01-01T00:00:00Z\n", false}};
  // Without this the refused cases would wait for locks that nobody is going to release.
  o.wait = false;
  for (const auto& l : locks) {
    // The temporary stream closes at the end of the statement, so the lock file is complete before
    // the build looks at it.
    std::ofstream(dir / ".lock", std::ios::binary) << l.holder;
    const auto r = build_dataset({archive}, tt::key_of("Foo"), o, said);
    EXPECT_EQ(r.ok(), l.taken) << l.holder;
    // A lock taken over is released when the run ends, so its file is gone; a refused one must be
    // left in place for its holder.
    EXPECT_EQ(fs::exists(dir / ".lock"), !l.taken) << l.holder;
    // Clears the refused lock for the next case; where the run has removed it already, this does
    // nothing.
    fs::remove(dir / ".lock");
  }
}
