/*
 * Builds small client folders and zip archives, lists the recordings in them and compares the
 * returned rows with exact texts, order and numbering. The helpers make RAW and SUM files for a
 * chosen day and time, and the fixture gives each test a fresh install tree with one client. A
 * test must add its files or pack its zip before it calls a listing. Folder listings sort their
 * rows by date and time, while archive listings keep the order of the zip entries within a group.
 */
#include "sessions/session_list.h"

#include <gtest/gtest.h>

#include "formats/raw/header.h"
#include "formats/sum/sumdate.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"
#include "support/temp_drives.h"
#include "support/zip_maker.h"

using namespace talvo;
using namespace talvo::sessions;

namespace {

// RAW and SUM files of a given day and time (seconds after midnight).
platform::Bytes raw_at(std::uint32_t day, std::uint32_t time) {
  // No length is set in the plan, which is why the folder rows below show { 0:00}.
  samples::RawFilePlan s;
  s.datecode = day;
  s.timecode = time;
  return samples::build_raw(s).bytes;
}

platform::Bytes sum_at(std::uint32_t day, std::uint32_t time) {
  samples::SumHeaderPlan h;
  h.datecode = day;
  h.timecode = time;
  return samples::SumBuilder(h).end_mark().bytes();
}

// The zip maker takes its contents as strings, so the bytes are copied one for one, zeros
// included.
std::string str(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

std::vector<std::string> texts(const RowList& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.text);
  return out;
}

// Members are built in the order they stand: client calls tree, so it has to stay below it.
class Listing : public ::testing::Test {
 protected:
  talvo::testing::TempDrives drives;
  samples::InstallTree tree;
  std::string client = tree.add_client("abc", "Ann Bee", "G");
};

// The number counts days, so kDay + 1 prints as 2014-06-16. Times are seconds: 36000 / 3600 gives
// 10:00 and 32400 / 3600 gives 09:00.
constexpr std::uint32_t kDay = 735399;  // 2014-06-15

}  // namespace

TEST_F(Listing, GroupsSortedRowsAndBadFiles) {
  // The 10:00 file goes in before the 09:00 one, so the expected order can only come from sorting.
  tree.add_session_file("abc", "SMR", "abc000002.raw", raw_at(kDay, 36000));  // 10:00
  tree.add_session_file("abc", "SMR", "abc000001.SUM", sum_at(kDay, 32400));  // 09:00
  tree.add_session_file("abc", "SMR", "abc000003.raw", "not a recording");
  tree.add_session_file("abc", "SMR", "notes.txt", "x");
  tree.add_session_file("abc", "SMR", ".hidden.raw", raw_at(kDay, 1));
  tree.add_session_file("abc", "SMR\\sub.raw", "x.raw", raw_at(kDay, 2));  // a folder is passed over
  tree.add_session_file("abc", "EXP", "readme", "x");
  tree.add_session_file("abc", "notes", "abc000004.raw", raw_at(kDay + 1, 0));

  // With the third argument true, a file that cannot be dated becomes a BAD row with its full
  // path, after the dated rows of its group. EXP holds no recording and still gets its header,
  // while notes.txt and the dot file give no row.
  RowList rows = RawSumFilelist(client, std::nullopt, true);
  const std::string smr = client + "\\SMR";
  const std::vector<std::string> want = {
      "EXP        ",
      "SMR        ",
      "2014-06-15 09:00 { 0:00}  Summary data (abc000001.SUM)",
      "2014-06-15 10:00 { 0:00}  Raw data        (abc000002.raw)",
      "BAD     " + smr + "\\abc000003.raw",
      "notes        ",  // lower case after upper case
      "2014-06-16 00:00 { 0:00}  Raw data        (abc000004.raw)",
  };
  EXPECT_EQ(texts(rows), want);
  // Offsets run on through headers and files of all groups and equal the row's index.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].offset, static_cast<int>(i));
    EXPECT_EQ(rows[i].selected, 0);
    EXPECT_EQ(rows[i].item, 0);
  }
  EXPECT_EQ(rows[1].header, 1);
  EXPECT_EQ(rows[1].path, smr);
  EXPECT_EQ(rows[2].header, 0);
  EXPECT_EQ(rows[2].path, smr + "\\abc000001.SUM");

  // Without allowbad the undatable file is left out.
  RowList plain = RawSumFilelist(client);
  // Dropping the BAD row leaves 7 - 1 = 6 rows, and the numbering closes up, so the last offset is
  // 5.
  EXPECT_EQ(plain.size(), want.size() - 1);
  EXPECT_EQ(plain.back().offset, 5);
}

TEST_F(Listing, ProtocolIgnoresCaseExclusionDoesNot) {
  tree.add_session_file("abc", "SMR", "a.raw", raw_at(kDay, 36000));
  tree.add_session_file("abc", "SMR", "a.sum", sum_at(kDay, 36000));
  tree.add_session_file("abc", "AT", "b.raw", raw_at(kDay, 100));

  // Equal date, time and length: the RAW row comes first.
  const std::vector<std::string> smr = {"SMR        ", "2014-06-15 10:00 { 0:00}  Raw data        (a.raw)",
                                        "2014-06-15 10:00 { 0:00}  Summary data (a.sum)"};
  EXPECT_EQ(texts(RawSumFilelist(client, "smr")), smr);
  // The file is named a.raw, yet "raw" leaves it in and "RAW" takes it out: the exclusion is
  // compared with an upper-case type, not with the extension as spelled.
  EXPECT_EQ(texts(RawSumFilelist(client, "smr", false, "raw")), smr);
  EXPECT_EQ(texts(RawSumFilelist(client, "SMR", false, "RAW")), (std::vector<std::string>{smr[0], smr[2]}));
  EXPECT_EQ(texts(RawSumFilelist(client, "SMR", false, "SUM")), (std::vector<std::string>{smr[0], smr[1]}));
  // Five rows are the AT header with one file and the SMR header with two.
  EXPECT_EQ(RawSumFilelist(client, "").size(), 5u);  // an empty protocol lists every folder
  EXPECT_TRUE(RawSumFilelist(client, "EXP").empty());
}

TEST_F(Listing, NothingToList) {
  EXPECT_TRUE(RawSumFilelist(client).empty());  // only the record file
  EXPECT_TRUE(RawSumFilelist(tree.data_path() + "\\nobody").empty());
}

// The beginning shared by the entry names, here "abc/", is cut off, and what then stands before
// the first slash names the group. "client." has no slash left and gives no group, while AT gets a
// header without any recording. Groups are sorted, so AT precedes SMR although it was packed last.
TEST_F(Listing, ArchiveGroupsByCutNames) {
  const std::string arc = tree.archives_path() + "\\abc.zip";
  const auto raw = str(raw_at(kDay, 36000));
  const auto sum = str(sum_at(kDay, 32400));
  // Entry 3 has no readable date and is left out; entry 4 is still dated despite 100000 extra
  // bytes at its end.
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(arc),
                                       {{"abc/client.", "[client]\nclientid=abc\n"},
                                        {"abc/SMR/abc000001.raw", raw},
                                        {"abc/SMR/abc000002.sum", sum},
                                        {"abc/SMR/abc000003.raw", "not a recording"},
                                        {"abc/SMR/abc000004.raw", raw + std::string(100000, 'x')},
                                        {"abc/AT/notes.txt", "x"}}));
  RowList rows = ArchiveRawSumFilelist(arc);
  const std::vector<std::string> want = {
      "AT",
      "SMR",
      "2014-06-15 10:00   Raw data         (abc000001.raw)",
      "2014-06-15 09:00   Summary data  (abc000002.sum)",  // archive order, not time order
      "2014-06-15 10:00   Raw data         (abc000004.raw)",
  };
  EXPECT_EQ(texts(rows), want);
  EXPECT_EQ(rows[1].path, "SMR");
  EXPECT_EQ(rows[1].header, 1);
  EXPECT_EQ(rows[2].path, "SMR/abc000001.raw");
  EXPECT_EQ(rows[4].offset, 4);
}

TEST_F(Listing, ArchiveInOneFolderCutsIntoFileNames) {
  const std::string arc = tree.archives_path() + "\\one.zip";
  const auto raw = str(raw_at(kDay, 36000));
  // Here the names share "abc/SMR/abc00000", so only "1.raw" and "2.raw" remain and each becomes a
  // group of its own. The row text still shows the whole file name.
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(arc),
                                       {{"abc/SMR/abc000001.raw", raw}, {"abc/SMR/abc000002.raw", raw}}));
  EXPECT_EQ(texts(ArchiveRawSumFilelist(arc)),
            (std::vector<std::string>{"1.raw", "2014-06-15 10:00   Raw data         (abc000001.raw)", "2.raw",
                                      "2014-06-15 10:00   Raw data         (abc000002.raw)"}));

  const std::string single = tree.archives_path() + "\\single.zip";
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(single), {{"abc/SMR/abc000001.raw", raw}}));
  // A single entry is its own common beginning; nothing remains after the cut, so there is no row.
  EXPECT_TRUE(ArchiveRawSumFilelist(single).empty());

  // A name that is the common beginning itself leaves the next group's name
  // empty; its rows still come under a header.
  const std::string bare = tree.archives_path() + "\\bare.zip";
  ASSERT_TRUE(
      talvo::testing::make_zip(platform::host_path(bare), {{"abc", "x"}, {"abc/SMR/abc000001.raw", raw}}));
  const RowList rows = ArchiveRawSumFilelist(bare);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].header, 1);
  EXPECT_EQ(rows[0].text, "");
  // Cutting "abc" leaves the slash at the front, so the text before the first slash, the group
  // name, is empty.
  EXPECT_EQ(rows[1].path, "/SMR/abc000001.raw");

  samples::write_suite_file(tree.archives_path() + "\\bad.zip", "no zip");
  // A file that is no zip and a missing one both give an empty list, just like an archive with
  // nothing to show.
  EXPECT_TRUE(ArchiveRawSumFilelist(tree.archives_path() + "\\bad.zip").empty());
  EXPECT_TRUE(ArchiveRawSumFilelist(tree.archives_path() + "\\missing.zip").empty());
}
