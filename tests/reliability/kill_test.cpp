// A child process runs each writing operation over and over and is killed
// with SIGKILL at a random moment; the files it leaves must be in the state
// before or after the operation, with no torn record, index or archive and no
// stray file under a name that would be read as data.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "data_state.h"
#include "export_ops.h"
#include "file_writer_ops.h"
#include "registry_ops.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

// TALVO_KILLS and TALVO_KILL_SEED give a longer or another soak run.
unsigned env_number(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}
const unsigned kKillsPerOperation = env_number("TALVO_KILLS", 20);
const unsigned kSeed = env_number("TALVO_KILL_SEED", 20261216u);

struct Tally {
  int operations = 0;
  int kills = 0;
  int leftovers = 0;
} g_tally;

struct TallyPrinter {
  ~TallyPrinter() {
    std::printf("kill test: %d operations, %d kills survived, %d work files left by killed writers\n",
                g_tally.operations, g_tally.kills, g_tally.leftovers);
  }
} const kTallyPrinter;

class KillTest : public ::testing::TestWithParam<WriteOperation> {};

TEST_P(KillTest, KilledWriterLeavesOldOrNewState) {
  const WriteOperation& op = GetParam();
  // The reference: one complete run, timed.
  Snapshot new_state;
  Clock::duration one_run{};
  {
    TempDrives drives;
    samples::InstallTree tree;
    clients::SetEdict(tree.edict());
    op.prepare(tree);
    const auto start = Clock::now();
    ASSERT_NE(op.run(tree), std::optional<bool>(false)) << op.name;
    one_run = Clock::now() - start;
    new_state = snapshot(drives.root());
  }
  ++g_tally.operations;

  std::mt19937 random(kSeed + static_cast<unsigned>(op.name.size()));
  const auto span_us = std::max<long>(
      200, static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(one_run).count() * 2));
  for (unsigned kill = 0; kill < kKillsPerOperation; ++kill) {
    TempDrives drives;
    samples::InstallTree tree;
    clients::SetEdict(tree.edict());
    op.prepare(tree);
    const Snapshot before = snapshot(drives.root());
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) op.run(tree);  // until killed
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << op.name << ": the child ended by itself";
    ++g_tally.kills;

    const std::string where = op.name + ", kill " + std::to_string(kill);
    const StateCheck c = check_state(before, new_state, snapshot(drives.root()));
    for (const auto& v : c.violations) ADD_FAILURE() << where << ": " << v;
    g_tally.leftovers += static_cast<int>(c.leftovers.size());

    // A later run is not misled by what the killed one left. (It need not
    // reach the new state: a GUID written just before the kill makes the
    // next _updateGUIDentry a no-op that leaves the index as it was.)
    EXPECT_NE(op.run(tree), std::optional<bool>(false)) << where << ": the next run fails";
    const StateCheck after = check_state(before, new_state, snapshot(drives.root()));
    for (const auto& v : after.violations) ADD_FAILURE() << where << ", the next run: " << v;
  }
}

INSTANTIATE_TEST_SUITE_P(Registry, KillTest, ::testing::ValuesIn(registry_operations()), OperationTestName());

INSTANTIATE_TEST_SUITE_P(Export, KillTest, ::testing::ValuesIn(export_operations()), OperationTestName());

INSTANTIATE_TEST_SUITE_P(Writers, KillTest, ::testing::ValuesIn(file_writer_operations()),
                         OperationTestName());

}  // namespace
