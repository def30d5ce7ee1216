// Archives changed after they were written, as somebody without the key would
// change them: every change is refused, with status 1 from the program, and
// nothing is extracted.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_attacks.h"
#include "export_fixture.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "support/sealed_zip.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
namespace fs = std::filesystem;

namespace {

const std::string G(tt::kGuid);

bool mentions(const std::vector<std::string>& problems, const std::string& what) {
  for (const auto& p : problems)
    if (p.find(what) != std::string::npos) return true;
  return false;
}

// An archive of client `cid`: three sessions, the first two with sham
// counterparts, and a plain copy.
fs::path export_client(tt::ExportTree& tree, const std::string& cid, const std::string& xguid) {
  auto client = tree.add_client(cid, xguid);
  std::vector<std::string> rows;
  for (int i = 1; i <= 3; ++i) {
    const std::string name = cid + "00000" + std::to_string(i) + ".RAW";
    rows.push_back(tree.add_file(cid, "SMR", name, std::string(3000 + 100 * i, static_cast<char>('a' + i))));
    if (i < 3)
      tree.put(tree.data() + "/" + xguid + "/SMR/" + xguid + name.substr(cid.size()),
               std::string(2000 + i, static_cast<char>('s' + i)));
  }
  tree.add_file(cid, "SMR", "notes.txt", "what the clinician noted");
  auto r = do_lst(tt::marked(rows), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::written) << r.message;
  return tree.host(r.archive);
}

// Verify and extract on the changed archive: each refuses, extract writes
// nothing at all.
void expect_refused(const tt::Attack& attack, const fs::path& zip, const fs::path& out,
                    const std::string& key, const std::string& expected) {
  SCOPED_TRACE(attack.name);
  tt::put_file_bytes(zip, attack.bytes);
  std::string error;
  auto a = SealedArchive::open(zip, error);
  ASSERT_TRUE(a) << error;
  const auto problems = verify_archive(*a, key);
  ASSERT_FALSE(problems.empty());
  EXPECT_TRUE(mentions(problems, expected)) << ::testing::PrintToString(problems);
  // A tag that does not match is all that is said: whatever else the change
  // did to the entries goes untold.
  const bool tag = expected == kChangedOrWrongKey;
  if (tag) {
    EXPECT_EQ(problems, std::vector<std::string>{expected});
  }
  std::error_code ec;
  fs::remove_all(out, ec);
  const auto extracted = extract_archive(*a, key, out);
  EXPECT_FALSE(extracted.empty());
  if (tag) {
    EXPECT_EQ(extracted, std::vector<std::string>{expected});
  }
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

TEST(Tampering, EveryChangeToAnArchiveIsRefusedAndNothingIsExtracted) {
  tt::ExportTree tree;
  const auto good = export_client(tree, "C1", G);
  const auto other = export_client(tree, "C2", "ZYXWVUTSRQPNMLKJHGFEDCBA98");
  const std::string key = tt::key_of("Foo");
  {
    std::string error;
    auto a = SealedArchive::open(good, error);
    ASSERT_TRUE(a) << error;
    ASSERT_EQ(a->format(), 2);
    ASSERT_EQ(verify_archive(*a, key), std::vector<std::string>{});
    // Under another key the tag does not match: nothing else is said, nothing written.
    const std::vector<std::string> wrong_key{std::string(kChangedOrWrongKey)};
    EXPECT_EQ(verify_archive(*a, tt::key_of("Bar")), wrong_key);
    EXPECT_EQ(extract_archive(*a, tt::key_of("Bar"), tree.drives.root() / "out"), wrong_key);
    EXPECT_FALSE(fs::exists(tree.drives.root() / "out"));
  }
  const auto attacks =
      tt::archive_attacks(tt::file_bytes(good), tt::file_bytes(other), tree.drives.root().string());
  ASSERT_GE(attacks.size(), 10u);
  for (const auto& attack : attacks)
    expect_refused(attack, tree.drives.root() / "changed.zip", tree.drives.root() / "out", key,
                   attack.reason.empty() ? std::string(kChangedOrWrongKey) : attack.reason);
}

// An archive of the first format has no tag: a change made with new
// checksums cannot be told there, but every change to its layout or its
// directory still is.
TEST(Tampering, TheFirstFormatStillRefusesChangesToItsLayoutAndDirectory) {
  tt::TempDrives drives;
  const fs::path first = fs::path(TALVO_EXPORT_TEST_DATA) / "first_format_sece.zip";
  const std::string key = tt::key_of("Foo");
  std::string error;
  auto a = SealedArchive::open(first, error);
  ASSERT_TRUE(a) << error;
  EXPECT_EQ(a->format(), 1);
  EXPECT_EQ(verify_archive(*a, key), std::vector<std::string>{});
  for (const auto& attack : tt::layout_attacks(tt::file_bytes(first), "G1", drives.root().string()))
    expect_refused(attack, drives.root() / "changed.zip", drives.root() / "out", key, attack.reason);
  // Under another key its directory is noise, and is called what it is.
  const auto problems = verify_archive(*a, tt::key_of("Bar"));
  EXPECT_EQ(problems, std::vector<std::string>{std::string(kWrongKey)});
}
