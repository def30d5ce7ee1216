// The writers outside the registry and the export (header rewrites, RAW
// copies, extraction from an archive, SUM tables) under the same fault injection: every
// write step fails in turn, and the failure must be reported (unless it was
// the removal of a work name after the file was in place) and must leave
// every file whole: old or new, or absent where it was new. Header rewrites
// work in place by design, so there the header may be cut off part way, but
// everything after it and the file's size stay.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "armed_run.h"
#include "file_writer_ops.h"
#include "formats/raw/layouts.h"
#include "formats/sum/header.h"
#include "platform/faults.h"

using namespace talvo;
using namespace talvo::testing;
namespace faults = talvo::platform::faults;

namespace {

struct WriterCase : WriteOperation {
  // The file rewritten in place and the size of the header it rewrites.
  std::string in_place;
  std::size_t header = 0;
  // Files written all or none: after a failure all old, or all new.
  std::vector<std::string> together;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

// The header rewrites may cut their header short; nothing else may.
std::vector<WriterCase> writer_cases() {
  std::vector<WriterCase> out;
  for (const WriteOperation& op : file_writer_operations()) {
    WriterCase c{op, {}, 0, {}};
    if (op.name == "RAW header rewrite") c.in_place = "a.RAW", c.header = raw::kHeadrSize;
    if (op.name == "SUM header rewrite") c.in_place = "a.SUM", c.header = sum::kHeaderSize;
    if (op.name == "SUM tables over older ones") c.together = {"a_series.tsv", "a_events.tsv", "a.json"};
    out.push_back(std::move(c));
  }
  return out;
}

// What is wrong with `now`, after a failed run, against the states before
// and after a complete run.
std::vector<std::string> violations(const WriterCase& c, const ArmedRun& r, const Snapshot& complete) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : r.before)
    if (!r.after.contains(path)) out.push_back(path + " is gone");
  for (const auto& [path, bytes] : r.after) {
    const auto old = r.before.find(path);
    const auto done = complete.find(path);
    if ((old != r.before.end() && old->second == bytes) || (done != complete.end() && done->second == bytes))
      continue;
    if (!c.in_place.empty() && path.ends_with("/" + c.in_place) && old != r.before.end()) {
      if (bytes.size() != old->second.size() || bytes.substr(c.header) != old->second.substr(c.header))
        out.push_back(path + " changed beyond its header");
      continue;
    }
    // Only a failed removal may leave a work file behind.
    if (r.failed != faults::Step::remove || !is_work_name(path)) {
      out.push_back(path + " is neither old nor new");
    } else {
      ++fault_tally().leftovers;
    }
  }
  std::set<bool> renewed;  // for each file written together: whether it is new
  for (const auto& [path, bytes] : r.after)
    for (const auto& name : c.together)
      if (path.ends_with("/" + name)) renewed.insert(!r.before.contains(path) || r.before.at(path) != bytes);
  if (renewed.size() > 1) out.push_back("some of the files written together are new, some old");
  return out;
}

class FileWriterFaults : public ::testing::TestWithParam<WriterCase> {};

TEST_P(FileWriterFaults, EveryFailedStepIsReportedAndLeavesFilesWhole) {
  const WriterCase& c = GetParam();
  const ArmedRun ref = run_armed(c, 0, 0);
  ASSERT_EQ(ref.reported, std::optional<bool>(true)) << c.name << " fails without a fault";
  ASSERT_GT(ref.steps, 0u) << c.name << " writes nothing through the file layer";
  ASSERT_NE(ref.before, ref.after) << c.name << " changed nothing";
  ++fault_tally().operations;
  fail_each_step(
      c.name, ref.steps, [&](std::uint64_t k, int error) { return run_armed(c, k, error); },
      [&](const ArmedRun& r, const std::string& where) {
        // Only the removal of a work name, once the file is in place, may
        // fail without a report.
        if (r.reported == true) {
          EXPECT_EQ(r.failed, faults::Step::remove) << where << ": reported as success";
          for (const auto& [path, bytes] : ref.after) {
            if (ref.before.contains(path) && ref.before.at(path) == bytes) continue;  // not written
            EXPECT_TRUE(r.after.contains(path) && r.after.at(path) == bytes)
                << where << ": reported as success without " << path;
          }
        }
        for (const auto& v : violations(c, r, ref.after)) ADD_FAILURE() << where << ": " << v;
      });
}

INSTANTIATE_TEST_SUITE_P(Writers, FileWriterFaults, ::testing::ValuesIn(writer_cases()), OperationTestName());

}  // namespace
