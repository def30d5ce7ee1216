// What undoes a blind or holds deciphered bytes is its owner's alone: the
// map of the arms (0600) and the work folder inside the dataset (0700), seen
// while a run converts, and the map of the subjects (0600). Modes are POSIX's: the Windows build sets access
// lists instead, which this test does not read.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <streambuf>

#include "dataset/dataset_build.h"
#include "study_archives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::dataset;

namespace {

// A progress stream that looks at the dataset's work folders at every line.
class Watcher : public std::streambuf {
 public:
  explicit Watcher(fs::path dir) : dir_(std::move(dir)) {}
  int seen = 0;
  int open_to_others = 0;

 protected:
  int_type overflow(int_type c) override {
    if (c == '\n') look();
    return c;
  }

 private:
  void look() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec))
      if (e.path().filename().string().rfind(".add.", 0) == 0) {
        ++seen;
        if ((e.status().permissions() & fs::perms::all) != fs::perms::owner_all) ++open_to_others;
      }
  }
  fs::path dir_;
};

}  // namespace

TEST(DatasetModes, TheMapAndTheWorkFolderAreTheirOwnersAlone) {
  tt::ExportTree tree;
  const fs::path dir = tree.drives.root() / "blind";
  const fs::path map = tree.drives.root() / "map.tsv";
  const auto archive = tt::client_archive(
      tree, "C1",
      {{"SMR", "C1000001.RAW", tt::raw_bytes(739300, 36000), tt::raw_bytes(739300, 36000)},
       {"SMR", "C1000002.RAW", tt::raw_bytes(739301, 36000), tt::raw_bytes(739301, 36000)}});
  fs::create_directories(dir);
  DatasetOptions o;
  o.dir = dir;
  o.version = "test";
  o.blind_map = map;
  Watcher watcher(dir);
  std::ostream progress(&watcher);
  ASSERT_TRUE(build_dataset({archive}, tt::key_of("Foo"), o, progress).ok());
  EXPECT_GT(watcher.seen, 0);
  EXPECT_EQ(watcher.open_to_others, 0);
  EXPECT_EQ(fs::status(map).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DatasetModes, TheSubjectMapIsItsOwnersAlone) {
  tt::ExportTree tree;
  const fs::path map = tree.drives.root() / "subjects.tsv";
  const auto archive = tt::client_archive(
      tree, "C1", {{"SMR", "C1000001.RAW", tt::raw_bytes(739300, 36000), tt::raw_bytes(739300, 36000)}});
  DatasetOptions o;
  o.dir = tree.drives.root() / "dataset";
  o.version = "test";
  o.subject_map = map;
  std::ostream quiet(nullptr);
  ASSERT_TRUE(build_dataset({archive}, tt::key_of("Foo"), o, quiet).ok());
  EXPECT_EQ(fs::status(map).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
