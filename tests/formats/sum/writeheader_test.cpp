/*
 * Runs writeheader on .sum files made by SumBuilder on a temporary drive and checks both its
 * return code and the bytes left on disk. The success case patches a copy of the built bytes at
 * the three field offsets and compares the whole file, so a stray write anywhere shows. The
 * failing cases expect codes 1 to 5, and for 3 to 5 also an unchanged file.
 */
#include "formats/sum/writeheader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "samples/sum_builder.h"
#include "support/temp_drives.h"

namespace {

using talvo::platform::Bytes;
using talvo::samples::SumBuilder;
using talvo::samples::SumHeaderPlan;
using talvo::sum::writeheader;

Bytes slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WriteHeader, ReplacesTheThreeFieldsOnly) {
  talvo::testing::TempDrives drives;
  SumHeaderPlan h;
  // Word 0 becomes 0x01010101 and word 1 0x02020202, so an overwritten or shifted header word
  // shows in the final comparison.
  for (std::size_t i = 0; i < h.hdrwords.size(); ++i)
    h.hdrwords[i] = 0x01010101u * static_cast<unsigned>(i + 1);
  h.cid = "OLDCLIENTCODE";
  h.cfull = "Old Full Name";
  const auto path = drives.drive('c') / "s.sum";
  SumBuilder b(h);
  b.data(0, 30).thresh(3, {1, 2, 3, 4, 5});
  ASSERT_TRUE(b.write(path));

  // The file on disk is s.sum, so the call must also find it without regard to case.
  ASSERT_EQ(writeheader("c:\\S.SUM", "abc", "New Name", "PROTOX"), 0);

  Bytes want = b.bytes();
  // Fills the full width with zeros after the text, so the tail of the longer "OLDCLIENTCODE" may
  // not survive behind "abc".
  auto put = [&](std::size_t at, std::size_t width, std::string_view s) {
    for (std::size_t i = 0; i < width; ++i) want[at + i] = i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0;
  };
  put(6, 4, "PROT");    // cut to 4
  put(196, 32, "abc");  // 3 bytes and 29 NULs
  put(228, 64, "New Name");
  EXPECT_EQ(slurp(path), want);
}

TEST(WriteHeader, FailureCodesLeaveTheFileAlone) {
  talvo::testing::TempDrives drives;
  auto with = [](auto change) {
    SumHeaderPlan h;
    change(h);
    return SumBuilder(h).data(0, 10).bytes();
  };
  Bytes short_file = SumBuilder().bytes();
  // One byte short of 292, where the 64-byte field at 228 ends.
  short_file.resize(291);
  struct Case {
    const char* name;
    Bytes file;
    int code;
  } cases[] = {
      {"291 bytes", short_file, 3},
      {"empty", {}, 3},
      {"RAWD", with([](SumHeaderPlan& h) { h.magic = "RAWD"; }), 4},
      {"version 120", with([](SumHeaderPlan& h) { h.version = 120; }), 5},
      {"version 105", with([](SumHeaderPlan& h) { h.version = 105; }), 5},
  };
  const auto dir = drives.drive('c');
  for (const auto& c : cases) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // writeheader opens the file.
    std::ofstream(dir / "f.sum", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
    EXPECT_EQ(writeheader("c:/f.sum", "id", "name", "AT"), c.code) << c.name;
    EXPECT_EQ(slurp(dir / "f.sum"), c.file) << c.name;
  }
  EXPECT_EQ(writeheader("c:/missing.sum", "id", "name", "AT"), 1);
  EXPECT_EQ(writeheader("c:/", "id", "name", "AT"), 1);
}

TEST(WriteHeader, AReadErrorGivesCode2) {
  // A process's own memory opens for reading and writing, and reading it at
  // address 0, which is never mapped, fails with an input/output error.
  const std::filesystem::path mem = "/proc/self/mem";
  if (!std::filesystem::exists(mem)) GTEST_SKIP() << "no " << mem;
  talvo::testing::TempDrives drives;
  // (Windows sees the name under Wine but makes no links to it.)
  std::error_code ec;
  std::filesystem::create_symlink(mem, drives.drive('c') / "mem.sum", ec);
  if (ec) GTEST_SKIP() << "no link to " << mem << ": " << ec.message();
  EXPECT_EQ(writeheader("c:/mem.sum", "id", "name", "AT"), 2);
}

}  // namespace
