/*
 * Supplies writing operations that work on single files, an archive or a batch, as pairs of a
 * preparation and a run that turns each writer's own result into true or false. Every run reads
 * what its preparation left under fixed paths, so the two must agree on names. The extraction case
 * builds its input by running the export operation first, and so depends on the settings and
 * archive name used there.
 */
#include "file_writer_ops.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include "analysis/sum_tables.h"
#include "export_ops.h"
#include "formats/raw/header.h"
#include "formats/raw/partial.h"
#include "formats/sum/writeheader.h"
#include "platform/file_set.h"
#include "platform/paths.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"
#include "study/archive_reader.h"

namespace talvo::testing {

namespace {

namespace fs = std::filesystem;
using Tree = const samples::InstallTree&;

// Copies by iterator range, so zero bytes inside the binary file survive the change to a string.
void put(const std::string& suite_path, const platform::Bytes& bytes) {
  samples::write_suite_file(suite_path, std::string(bytes.begin(), bytes.end()));
}

void put_raw(Tree) { put("c:/Talvo/a.RAW", samples::build_raw(samples::realistic_raw(2, 128, 3)).bytes); }

// An exported archive to extract.
void put_archive(Tree tree) {
  // Held by value because the vector that front() refers into is gone at the end of this
  // statement.
  const WriteOperation op = export_operations().front();
  op.prepare(tree);
  op.run(tree);
}

// Returns the first match, which suffices because one export was run; the other file there fails
// the suffix test. A missing folder gives an empty path, as the error code ends the loop at once.
std::string archive_path() {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(platform::host_path("c:/Talvo/Export"), ec))
    if (e.path().string().ends_with("sece.zip")) return e.path().string();
  return {};
}

// Extracts into a folder emptied first, so a run after a killed one starts
// afresh.
bool extract(Tree) {
  const fs::path out = platform::host_path("c:/Out");
  std::error_code ec;
  fs::remove_all(out, ec);
  std::string error;
  auto a = study::SealedArchive::open(archive_path(), error);
  // The study name and suffix have to equal those of the export, whose settings file says
  // StudyName = Foo. An empty result from extract_archive counts as success.
  return a && study::extract_archive(*a, study::key_from_study("Foo", "q7x!"), out).empty();
}

}  // namespace

// writer_cases() in file_writers_fault_test.cpp finds the two header rewrites and the SUM tables
// by these exact names. Renaming one here alone drops its special rule: the in-place header
// allowance or the all-or-none check.
std::vector<WriteOperation> file_writer_operations() {
  return {
      {"RAW header rewrite", put_raw,
       [](Tree) { return raw::writeheader("c:/Talvo/a.RAW", "NEWCODE", "New Name") == raw::kWriteOk; }},
      {"SUM header rewrite", [](Tree) { put("c:/Talvo/a.SUM", samples::realistic_session(2)); },
       [](Tree) { return sum::writeheader("c:/Talvo/a.SUM", "NEWCODE", "New Name", "P1") == 0; }},
      {"RAW partial copy", put_raw,
       [](Tree) { return raw::MakeRawPartial("c:/Talvo/b.RAW", "c:/Talvo/a.RAW") == raw::kPartialOk; }},
      {"archive extraction", put_archive, extract},
      {"SUM tables over older ones",
       [](Tree) {
         put("c:/Talvo/a.SUM", samples::realistic_session(2));
         // Older versions of all three tables let the test tell a replaced file from an untouched
         // one.
         for (const char* name : {"a_series.tsv", "a_events.tsv", "a.json"})
           samples::write_suite_file(std::string("c:/Talvo/") + name, "older\n");
       },
       [](Tree) {
         return analysis::export_tables(platform::host_path("c:/Talvo/a.SUM"),
                                        platform::host_path("c:/Talvo"))
             .ok;
       }},
      {"batched replacing write of two files and a new one",
       [](Tree) {
         samples::write_suite_file("c:/Talvo/one.txt", "old one\n");
         samples::write_suite_file("c:/Talvo/two.txt", "old two\n");
       },
       [](Tree) {
         std::vector<platform::NewFile> batch;
         // one and two replace files while three has no old state. The lambda copies name because
         // the loop variable may be gone when the content is written; for one it writes 4 + 3 +
         // 5000 = 5007 bytes over 8 old ones.
         for (std::string name : {"one", "two", "three"})
           batch.push_back(platform::suite_file("c:/Talvo/" + name + ".txt", [name](std::ostream& out) {
             out << "new " << name << std::string(5000, '.');
           }));
         return platform::place_files(std::move(batch), {.durability = platform::Durability::once}).ok();
       }},
  };
}

}  // namespace talvo::testing
