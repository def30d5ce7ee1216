// A child process runs each writing operation over and over and is killed
// at a random moment (SIGKILL; TerminateProcess on Windows); the files it
// leaves must be in the state before or after the operation, with no torn
// record, index or archive and no stray file under a name that would be read
// as data. The child is this test program again, started for the one test
// with TALVO_KILL_CHILD naming the file it makes once it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "data_state.h"
#include "export_ops.h"
#include "file_writer_ops.h"
#include "platform/environment.h"
#include "platform/host_names.h"
#include "registry_ops.h"
#include "support/child_process.h"
#include "support/child_test.h"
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

// The child's part: the operation over and over on the tree its parent
// prepared (TALVO_DRIVES is inherited), until it is killed.
[[noreturn]] void run_until_killed(const WriteOperation& op, const std::string& ready) {
  samples::InstallTree tree;
  clients::SetEdict(tree.edict());
  std::ofstream(platform::path_from_bytes(ready)) << "running\n";
  for (;;) op.run(tree);
}

// Starts this program as the child for the running test.
std::optional<ChildProcess> start_child(const std::filesystem::path& ready) {
  return talvo::testing::start_this_test("TALVO_KILL_CHILD", platform::bytes_from_path(ready));
}

bool appears_within(const std::filesystem::path& file, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  std::error_code ec;
  while (!std::filesystem::exists(file, ec)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class KillTest : public ::testing::TestWithParam<WriteOperation> {};

TEST_P(KillTest, KilledWriterLeavesOldOrNewState) {
  const WriteOperation& op = GetParam();
  if (auto ready = platform::environment_value("TALVO_KILL_CHILD")) run_until_killed(op, *ready);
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
    // Beside the drive folder, so no snapshot sees it.
    std::filesystem::path ready = drives.root();
    ready += ".running";
    auto child = start_child(ready);
    ASSERT_TRUE(child) << op.name << ": the child did not start";
    ASSERT_TRUE(appears_within(ready, std::chrono::seconds(60))) << op.name << ": the child never ran";
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    child->kill();
    ASSERT_FALSE(child->wait().has_value()) << op.name << ": the child ended by itself";
    std::filesystem::remove(ready);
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
