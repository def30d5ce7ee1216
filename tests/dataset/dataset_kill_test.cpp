// A run that adds clients to a dataset is killed at each of its write steps
// in turn (the fault injector ends the process there, as a kill would:
// nothing is flushed, no destructor runs). What it leaves must hold each
// session whole or not at all, and a run again with the same archives must
// give, file by file, the dataset of a run that was never killed. The child
// is this test program again, started for the one test with
// TALVO_DATASET_KILL naming the file that says what it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "dataset/dataset_build.h"
#include "platform/environment.h"
#include "platform/faults.h"
#include "platform/host_names.h"
#include "study_archives.h"
#include "support/child_test.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
namespace faults = talvo::platform::faults;
using namespace talvo::dataset;

namespace {

constexpr std::uint32_t kDay = 739300;

// Every file below `dir` by its relative name, hidden ones included, and
// every folder (as a name ending in "/").
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).generic_string();
    if (e.is_directory()) {
      out[name + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream b;
      b << in.rdbuf();
      out[name] = b.str();
    }
  }
  return out;
}

bool build(const std::vector<fs::path>& archives, const fs::path& dir) {
  DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  std::ostream quiet(nullptr);
  return build_dataset(archives, tt::key_of("Foo"), o, quiet).ok();
}

std::vector<tt::ClientFile> session(const std::string& cid, std::uint32_t day, int first) {
  char raw[16], sum[16];
  std::snprintf(raw, sizeof raw, "%06d.RAW", first);
  std::snprintf(sum, sizeof sum, "%06d.SUM", first + 1);
  return {{"SMR", cid + raw, tt::raw_bytes(day, 36000), tt::raw_bytes(day, 36000)},
          {"SMR", cid + sum, tt::sum_bytes(day, 36010), std::nullopt}};
}

// The child's part: the file names the dataset, the step to die at and the
// archives, one a line. Exit 3: the run ended before that step.
[[noreturn]] void run_child(const std::string& spec) {
  std::ifstream in(talvo::platform::path_from_bytes(spec));
  std::string dir, step, line;
  std::getline(in, dir);
  std::getline(in, step);
  std::vector<fs::path> archives;
  while (std::getline(in, line)) archives.push_back(talvo::platform::path_from_bytes(line));
  faults::kill_at_step(std::stoull(step));
  const bool ok = build(archives, talvo::platform::path_from_bytes(dir));
  faults::disarm();
  std::_Exit(ok ? 3 : 4);
}

bool hidden(const std::string& name) { return name.front() == '.' || name.find("/.") != std::string::npos; }

}  // namespace

TEST(DatasetKill, AKillAtAnyStepLeavesWholeSessionsAndTheNextRunMakesTheDatasetWhole) {
  if (auto spec = talvo::platform::environment_value("TALVO_DATASET_KILL")) run_child(*spec);
  tt::ExportTree tree;
  const fs::path root = tree.drives.root();
  // C1 is in the dataset; the run adds a new subject, C2, and a new
  // session of C1 (from a later archive).
  const std::vector<tt::ClientFile> c2 = session("C2", kDay, 1), c1_later = session("C1", kDay + 14, 5);
  const auto c1 = tt::client_archive(tree, "C1", session("C1", kDay, 1));
  const std::vector<fs::path> added = {tt::client_archive(tree, "C2", c2, "M", "0123456789ABCDEFGHJKLMNPQS"),
                                       tt::client_archive(tree, "C1", c1_later)};
  const fs::path before_dir = root / "before";
  ASSERT_TRUE(build({c1}, before_dir));
  const auto before = tree_of(before_dir);

  // The reference: the same run, never killed; its steps counted.
  const fs::path clean = root / "clean";
  fs::copy(before_dir, clean, fs::copy_options::recursive);
  faults::count_steps();
  ASSERT_TRUE(build(added, clean));
  const std::uint64_t steps = faults::steps();
  faults::disarm();
  const auto reference = tree_of(clean);
  ASSERT_GT(steps, 20u);

  unsigned killed = 0;
  for (std::uint64_t k = 1; k <= steps + 2; ++k) {
    const std::string where = "killed at step " + std::to_string(k) + " of " + std::to_string(steps);
    const fs::path dir = root / ("kill-" + std::to_string(k));
    fs::copy(before_dir, dir, fs::copy_options::recursive);
    const fs::path spec = root / "kill-spec.txt";
    {
      std::ofstream out(spec, std::ios::binary);
      out << talvo::platform::bytes_from_path(dir) << '\n' << k << '\n';
      for (const auto& a : added) out << talvo::platform::bytes_from_path(a) << '\n';
    }
    auto child = tt::start_this_test("TALVO_DATASET_KILL", talvo::platform::bytes_from_path(spec));
    ASSERT_TRUE(child) << where << ": the child did not start";
    const auto status = child->wait();
    ASSERT_TRUE(status == faults::kKilledStatus || status == 3)
        << where << ": the child ended with " << status.value_or(-1);
    killed += status == faults::kKilledStatus;

    // What the killed run left: every file it holds is as before or as the
    // clean run wrote it, and a session folder it holds is whole.
    const auto left = tree_of(dir);
    for (const auto& [name, bytes] : left) {
      if (hidden(name)) continue;  // the lock and the work folders, which the next run clears
      const auto old = before.find(name);
      const auto done = reference.find(name);
      EXPECT_TRUE((old != before.end() && old->second == bytes) ||
                  (done != reference.end() && done->second == bytes))
          << where << ": " << name << " is neither as before nor as after";
    }
    for (const auto& [name, bytes] : reference) {
      const std::size_t ses = name.find("/ses-");
      if (ses == std::string::npos || hidden(name)) continue;
      const std::string folder = name.substr(0, name.find('/', ses + 1) + 1);
      if (left.count(folder)) {
        EXPECT_TRUE(left.count(name)) << where << ": " << folder << " lacks " << name;
      }
    }

    // Its work lies inside the dataset, so on its file system.
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_NE(e.path().filename().string().rfind(dir.filename().string() + ".", 0), 0u)
          << where << ": work beside the dataset: " << e.path();

    ASSERT_TRUE(build(added, dir)) << where << ": the next run failed";
    const auto after = tree_of(dir);
    EXPECT_EQ(after.size(), reference.size()) << where;
    for (const auto& [name, bytes] : reference) {
      const auto it = after.find(name);
      if (it == after.end())
        ADD_FAILURE() << where << ", the next run: " << name << " is missing";
      else
        EXPECT_TRUE(it->second == bytes) << where << ", the next run: " << name << " differs";
    }
    for (const auto& [name, bytes] : after)
      EXPECT_TRUE(reference.count(name)) << where << ", the next run: " << name << " is one too many";
    fs::remove_all(dir);
  }
  EXPECT_GE(killed, steps - 1);
  std::printf("dataset kill test: %llu steps, %u runs killed, each made whole by the next run\n",
              static_cast<unsigned long long>(steps), killed);
}
