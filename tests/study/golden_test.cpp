// An archive made with a fixed random seed from a small install tree, compared
// with the archive the same tree gave when it was recorded (data/golden_sece.zip):
// the same entries in the same order with the same times and, deciphered, the
// same contents. Set TALVO_RECORD_GOLDEN=1 to record it anew.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "export_fixture.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(TALVO_EXPORT_TEST_DATA) / "golden_sece.zip";

// Bytes that vary with the offset, so every 8-byte block differs.
std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

struct Entry {
  std::string name;
  std::uint16_t method = 0;
  time_t mtime = 0;
  platform::Bytes stored;  // the entry's bytes as the archive gives them
};

struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::vector<Entry> entries(const fs::path& path) {
  std::vector<Entry> out;
  int err = 0;
  std::unique_ptr<zip_t, ZipClose> z(zip_open(path.string().c_str(), ZIP_RDONLY, &err));
  EXPECT_TRUE(z) << path;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z.get(), 0); ++i) {
    zip_stat_t st;
    EXPECT_EQ(zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st), 0);
    Entry e{st.name, st.comp_method, st.mtime, platform::Bytes(st.size)};
    zip_file_t* f = zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), 0);
    EXPECT_TRUE(f);
    if (f) {
      EXPECT_EQ(zip_fread(f, e.stored.data(), e.stored.size()), static_cast<zip_int64_t>(e.stored.size()));
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  return out;
}

// DIRFILE deciphered and parsed; without extended attributes on the scratch
// disk the sham folder reads as a plain folder, so attributes are compared
// only where they can be set.
std::vector<DirLine> directory(const fs::path& path) {
  std::string error;
  auto a = SealedArchive::open(path, error);
  EXPECT_TRUE(a) << error;
  if (!a) return {};
  auto lines = read_directory(*a, tt::key_of("Foo"), error);
  EXPECT_TRUE(lines) << error;
  return lines ? *lines : std::vector<DirLine>{};
}

}  // namespace

TEST(GoldenArchive, SameEntriesAndContentsAsRecorded) {
  tt::ExportTree tree;
  auto client = tree.add_client("G1");
  const std::string g(tt::kGuid);
  std::vector<std::string> rows;
  // Sizes around the cipher block and a deflate block, one empty file, one
  // file that compresses well; sham counterparts for some, decoys for others.
  const std::vector<std::pair<std::string, std::size_t>> files = {
      {"SMR/G1000001.RAW", 0},     {"SMR/G1000002.RAW", 1},    {"SMR/G1000003.SUM", 7},
      {"SMR/G1000004.RAW", 8},     {"AT/G1000005.RAW", 9},     {"AT/G1000006.SUM", 4096},
      {"SMR/G1000007.RAW", 70001}, {"EXP/G1000008.RAW", 65536}};
  unsigned seed = 1;
  for (const auto& [rel, size] : files) {
    const auto slash = rel.find('/');
    const std::string folder = rel.substr(0, slash), name = rel.substr(slash + 1);
    rows.push_back(tree.add_file("G1", folder, name, pattern(size, seed), 1700000100 + seed));
    if (seed % 2 == 0)
      tree.put(tree.data() + "/" + g + "/" + folder + "/" + g + name.substr(2),
               pattern(size / 2 + 3, 100 + seed), 1700000500 + seed);
    ++seed;
  }
  tree.add_file("G1", "SMR", "notes.txt", std::string(20000, 'n') + "end", 1700000900);
  tree.add_file("G1", "AT", "STAGES.8", pattern(3000, 77), 1700000901);
  const bool xattrs = tt::scratch_has_xattrs();

  auto r = do_lst(tt::marked(rows), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const fs::path made = tree.host(r.archive);
  if (std::getenv("TALVO_RECORD_GOLDEN")) {
    fs::copy_file(made, kGolden, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "recorded " << kGolden;
  }

  const auto want = entries(kGolden), got = entries(made);
  ASSERT_EQ(got.size(), want.size());
  const std::string key = tt::key_of("Foo");
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(got[i].mtime, want[i].mtime);
    // The same cipher, key and zero IV: equal enciphered bytes are equal
    // deciphered contents. DIRFILE holds the sham attribute, compared below.
    if (want[i].name != "DIRFILE" || xattrs) {
      EXPECT_EQ(got[i].stored, want[i].stored);
    }
  }
  const auto want_dir = directory(kGolden), got_dir = directory(made);
  ASSERT_EQ(got_dir.size(), want_dir.size());
  for (std::size_t i = 0; i < want_dir.size(); ++i) {
    SCOPED_TRACE(want_dir[i].entry);
    EXPECT_EQ(got_dir[i].entry, want_dir[i].entry);
    EXPECT_EQ(got_dir[i].name_length, want_dir[i].name_length);
    EXPECT_EQ(got_dir[i].size, want_dir[i].size);
    EXPECT_EQ(got_dir[i].time, want_dir[i].time);
    EXPECT_EQ(got_dir[i].stretched, want_dir[i].stretched);
    if (xattrs) {
      EXPECT_EQ(got_dir[i].attr, want_dir[i].attr);
    }
  }

  // Stock readers accept the new archive, its large entries included.
  if (!tt::stock_readers_reachable()) {
    std::cout << "Stock zip readers cannot be started from here: their checks are left out\n";
    return;
  }
  auto ran = tt::run_command("unzip -t " + made.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  ran = tt::run_command("7z t " + made.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  ran = tt::run_command(
      "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
      "assert z.testzip() is None' " +
      made.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
}

// The archive recorded before the second format, from the same tree and seed:
// read with the first format's key, it holds the same directory and, entry by
// entry, the same deciphered bytes as the second format's.
TEST(GoldenArchive, TheFirstFormatHoldsWhatTheSecondDoes) {
  const fs::path first = fs::path(TALVO_EXPORT_TEST_DATA) / "first_format_sece.zip";
  std::string error;
  auto one = SealedArchive::open(first, error);
  ASSERT_TRUE(one) << error;
  auto two = SealedArchive::open(kGolden, error);
  ASSERT_TRUE(two) << error;
  EXPECT_EQ(one->format(), 1);
  EXPECT_EQ(two->format(), 2);
  const std::string key = tt::key_of("Foo");
  auto lines_one = read_directory(*one, key, error);
  ASSERT_TRUE(lines_one) << error;
  auto lines_two = read_directory(*two, key, error);
  ASSERT_TRUE(lines_two) << error;
  ASSERT_EQ(lines_one->size(), lines_two->size());
  for (std::size_t i = 0; i < lines_one->size(); ++i) {
    const DirLine &a = (*lines_one)[i], &b = (*lines_two)[i];
    SCOPED_TRACE(a.entry);
    EXPECT_EQ(a.entry, b.entry);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.stretched, b.stretched);
    if (a.kind() == EntryKind::decoy) continue;
    auto x = read_deciphered(*one, a.entry, kDirectoryLimit, key, error);
    ASSERT_TRUE(x) << error;
    auto y = read_deciphered(*two, b.entry, kDirectoryLimit, key, error);
    ASSERT_TRUE(y) << error;
    EXPECT_EQ(*x, *y);
  }
}
