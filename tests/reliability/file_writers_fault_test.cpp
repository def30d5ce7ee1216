// The writers outside the registry and the export (header rewrites, RAW
// copies, extraction from an archive) under the same fault injection: every
// write step fails in turn, and the failure must be reported and must leave
// every file whole: old or new, or absent where it was new. Header rewrites
// work in place by design, so there the header may be cut off part way, but
// everything after it and the file's size stay.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "armed_run.h"
#include "export/archive_reader.h"
#include "export_ops.h"
#include "formats/raw/header.h"
#include "formats/raw/layouts.h"
#include "formats/raw/partial.h"
#include "formats/sum/header.h"
#include "formats/sum/writeheader.h"
#include "platform/faults.h"
#include "platform/paths.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"

using namespace talvo;
using namespace talvo::testing;
namespace faults = talvo::platform::faults;
namespace fs = std::filesystem;

namespace {

struct WriterCase : WriteOperation {
  // The file rewritten in place and the size of the header it rewrites.
  std::string in_place;
  std::size_t header = 0;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

void put(const std::string& suite_path, const platform::Bytes& bytes) {
  samples::write_suite_file(suite_path, std::string(bytes.begin(), bytes.end()));
}

void put_raw(const samples::InstallTree&) {
  put("c:/Talvo/a.RAW", samples::build_raw(samples::realistic_raw(2, 128, 3)).bytes);
}

// An exported archive (written unarmed) to extract.
void put_archive(const samples::InstallTree& tree) {
  const WriteOperation op = export_operations().front();
  op.prepare(tree);
  ASSERT_EQ(op.run(tree), std::optional<bool>(true));
}

std::string archive_path() {
  for (const auto& e : fs::directory_iterator(platform::host_path("c:/Talvo/Export")))
    if (e.path().string().ends_with("sece.zip")) return e.path().string();
  return {};
}

using Tree = const samples::InstallTree&;

std::vector<WriterCase> writer_cases() {
  return {
      {{"RAW header rewrite", put_raw,
        [](Tree) { return raw::writeheader("c:/Talvo/a.RAW", "NEWCODE", "New Name") == raw::kWriteOk; }},
       "a.RAW",
       raw::kHeadrSize},
      {{"SUM header rewrite", [](Tree) { put("c:/Talvo/a.SUM", samples::realistic_session(2)); },
        [](Tree) { return sum::writeheader("c:/Talvo/a.SUM", "NEWCODE", "New Name", "P1") == 0; }},
       "a.SUM",
       sum::kHeaderSize},
      {{"RAW partial copy", put_raw,
        [](Tree) { return raw::MakeRawPartial("c:/Talvo/b.RAW", "c:/Talvo/a.RAW") == raw::kPartialOk; }},
       {},
       0},
      {{"archive extraction", put_archive,
        [](Tree) {
          std::string error;
          auto a = study::SealedArchive::open(archive_path(), error);
          if (!a) return false;
          const auto problems =
              study::extract_archive(*a, study::key_from_study("Foo", "q7x!"), platform::host_path("c:/Out"));
          return problems.empty();
        }},
       {},
       0},
  };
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
    // Only a failed removal may leave a cut-off or work file behind.
    if (r.failed != faults::Step::remove) out.push_back(path + " is neither old nor new");
  }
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
        EXPECT_EQ(r.reported, std::optional<bool>(false)) << where << ": reported as success";
        for (const auto& v : violations(c, r, ref.after)) ADD_FAILURE() << where << ": " << v;
      });
}

INSTANTIATE_TEST_SUITE_P(Writers, FileWriterFaults, ::testing::ValuesIn(writer_cases()), OperationTestName());

}  // namespace
