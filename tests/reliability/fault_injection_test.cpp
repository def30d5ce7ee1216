// Every write step of every writing operation is made to fail in turn, as a
// full disk and as a failing device; after each failure the files must be in
// their old or new state and the failure must have been reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <regex>

#include "armed_run.h"
#include "clients/client_index.h"
#include "clients/client_record.h"
#include "data_state.h"
#include "export_ops.h"
#include "platform/faults.h"
#include "platform/folders.h"
#include "registry_ops.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::testing;
namespace faults = talvo::platform::faults;

namespace {

// The work file of WriteConfig in place of the settings file it read.
const std::regex kSettingsWork(R"(/smoptns\.nin\.\d+-[0-9a-f]{8}\.part$)");

FaultTally& tally() { return fault_tally(); }

// A run whose next plain list must find exactly the clients whose records
// are there.
ArmedRun run_once(const WriteOperation& op, std::uint64_t fail_at, int error) {
  return run_armed(
      op, fail_at, error, [&](const samples::InstallTree& tree, const std::filesystem::path& root) {
        auto index = clients::_loadCdict(no_progress(), tree.edict());
        for (const auto& [p, bytes] : snapshot(root))
          if (p.ends_with("/Clients.index")) {
            auto decoded = clients::decode_index(bytes);
            EXPECT_TRUE(decoded && *decoded == index) << op.name << ": the list differs from the index file";
          }
      });
}

class FaultInjection : public ::testing::TestWithParam<WriteOperation> {};

TEST_P(FaultInjection, EveryFailedStepLeavesOldOrNewStateAndIsReported) {
  const WriteOperation& op = GetParam();
  const ArmedRun ref = run_once(op, 0, 0);
  ASSERT_NE(ref.reported, std::optional<bool>(false)) << op.name << " fails without a fault";
  ASSERT_GT(ref.steps, 0u) << op.name << " writes nothing through the file layer";
  {
    const StateCheck c = check_state(ref.before, ref.after, ref.after);
    ASSERT_TRUE(c.is_new && c.violations.empty() && c.leftovers.empty())
        << op.name << ": unarmed run left work files";
  }
  ++tally().operations;

  fail_each_step(
      op.name, ref.steps, [&](std::uint64_t k, int error) { return run_once(op, k, error); },
      [&](const ArmedRun& r, const std::string& where) {
        const StateCheck c = check_state(r.before, ref.after, r.after);
        for (const auto& v : c.violations) ADD_FAILURE() << where << ": " << v;
        if (r.reported == true) {
          EXPECT_TRUE(c.is_new) << where << ": reported success without the new state";
        }
        if (!c.is_new && !c.is_old && r.reported.has_value()) {
          EXPECT_FALSE(*r.reported) << where << ": a half-done change reported as success";
        }
        // Work files stay behind only where their own removal was the step
        // that failed, and WriteConfig keeps its work file (the new
        // settings) when the final rename in place of the file it read fails.
        if (!c.leftovers.empty()) {
          tally().leftovers += static_cast<int>(c.leftovers.size());
          const bool kept_output =
              r.failed == faults::Step::rename &&
              std::all_of(c.leftovers.begin(), c.leftovers.end(),
                          [](const std::string& p) { return std::regex_search(p, kSettingsWork); });
          EXPECT_TRUE(r.failed == faults::Step::remove || kept_output)
              << where << ": work file left behind: " << c.leftovers[0];
        }
      });
}

INSTANTIATE_TEST_SUITE_P(Registry, FaultInjection, ::testing::ValuesIn(registry_operations()),
                         OperationTestName());

INSTANTIATE_TEST_SUITE_P(Export, FaultInjection, ::testing::ValuesIn(export_operations()),
                         OperationTestName());

TEST(FaultSeam, UnarmedCountsNothingAndArmedFailsOnlyTheChosenStep) {
  TempDrives drives;
  samples::InstallTree tree;
  EXPECT_EQ(faults::steps(), 0u);
  {
    faults::Scope armed(2, ENOSPC);
    EXPECT_TRUE(platform::make_folder("c:/Talvo/a"));   // step 1
    EXPECT_FALSE(platform::make_folder("c:/Talvo/b"));  // step 2 fails
    EXPECT_TRUE(platform::make_folder("c:/Talvo/c"));   // step 3
    EXPECT_EQ(faults::steps(), 3u);
    EXPECT_TRUE(faults::fired());
    EXPECT_EQ(faults::failed_step(), faults::Step::folder);
  }
  EXPECT_TRUE(platform::make_folder("c:/Talvo/b"));
}

// Printed when the binary ends.
struct TallyPrinter {
  TallyPrinter() { (void)tally(); }  // constructed first, so destroyed after the printer
  ~TallyPrinter() {
    std::printf(
        "fault injection: %d operations, %d write steps failed, %d work files left (by failed removals or "
        "kept settings output)\n",
        tally().operations, tally().steps_failed, tally().leftovers);
  }
} const kTallyPrinter;

}  // namespace
