// What do_lst does when a client, a file or the cipher fails.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cipher/bf_scheme.h"
#include "export/archive_reader.h"
#include "export/archive_writer.h"
#include "export_fixture.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using talvo::testing::ExportTree;
using talvo::testing::kGuid;

namespace {

const std::string G(kGuid);

// Lists the archive's directory in its own order as entry and kind, such as "C1/SMR/A1 live". An
// archive that cannot be opened fails an expectation and gives an empty list, so a caller that
// expects entries fails as well.
std::vector<std::string> kinds(const ExportTree& tree, const ExportResult& r) {
  std::string error;
  auto a = SealedArchive::open(tree.host(r.archive), error);
  EXPECT_TRUE(a) << error;
  if (!a) return {};
  auto lines = read_directory(*a, tt::key_of("Foo"), error);
  EXPECT_TRUE(lines) << error;
  std::vector<std::string> out;
  for (const auto& d : lines.value_or(std::vector<DirLine>{}))
    out.push_back(d.entry + " " + std::string(kind_name(d.kind())));
  return out;
}

// Ciphers that fail on request (code 9): for the directory text, or for keys
// without a lower-case letter (the decoy key) and buffers of 16 bytes.
int directory_only_fails(const char* key, unsigned char* buf, int len) {
  // Recognises the directory text by its first entry, so it works only for a client C8 with a file
  // in SMR; the length test keeps memcmp inside the buffer.
  if (len >= 8 && std::memcmp(buf, "C8/SMR/A", 8) == 0) return 9;
  return cipher::bf_encode(key, buf, len);
}
int decoy_and_16_fail(const char* key, unsigned char* buf, int len) {
  bool lower = false;
  for (const char* k = key; k && *k; ++k) lower = lower || (*k >= 'a' && *k <= 'z');
  if (!lower || len == 16) return 9;
  return cipher::bf_encode(key, buf, len);
}

}  // namespace

TEST(ArchiveFailures, UnusableClientIdsAreRefusedWithoutAnyPath) {
  ExportTree tree;
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  for (const char* cid : {"", ".", "..", "../C1", "a\\b", "c:", "x\ny"}) {
    SettingsMap client{{"client.clientid", cid}, {"client.xguid", G}};
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
    EXPECT_EQ(r.status, ExportStatus::refused) << cid;
    EXPECT_FALSE(r.message.empty());
  }
  auto r = do_lst(tt::marked({a}), SettingsMap{}, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::refused);
  // Checked after all eight runs, the seven ids above and the client with no id setting, since
  // none may leave a file.
  EXPECT_TRUE(tree.export_files().empty());
}

TEST(ArchiveFailures, NothingMarkedWritesNothing) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  // marked puts a header row ahead of the files, so rows[0] is the header and rows[1] the one
  // file.
  auto rows = tt::marked({tree.add_file("C1", "SMR", "C1000001.RAW", "x")});
  rows[0].selected = 1;  // a marked header is no file
  rows[1].selected = 0;
  auto r = do_lst(rows, client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::nothing_marked);
  EXPECT_TRUE(tree.export_files().empty());
}

TEST(ArchiveFailures, AGuidThatIsNoCompactGuidMeansDecoysAndEntersNoPath) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, true);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  // A sham file does exist under the valid GUID, so a decoy in A2 shows that the export goes by
  // the client's setting and not by what lies in the data folder.
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham");
  // The third value has 26 characters, as a usable GUID has, so only its last letter, I, can rule
  // it out.
  for (const char* guid : {"../C1", "short", "0123456789ABCDEFGHJKLMNPQI", ""}) {
    client["client.xguid"] = guid;
    std::ostringstream script;
    auto opts = tree.options(true);
    opts.out = &script;
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, opts);
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    EXPECT_EQ(kinds(tree, r),
              (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"}));
    // An empty string is found in any text, so the check would fail for the last value.
    if (*guid) {
      EXPECT_EQ(script.str().find(guid), std::string::npos) << script.str();
    }
  }
  client.erase("client.xguid");
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"}));
}

TEST(ArchiveFailures, UnreadableFilesAbandonTheArchiveAndLeaveNothing) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  // Named in a row but never written. The readable file comes first, so the run has one good row
  // before the bad one and must still leave no archive.
  const std::string gone = tree.data() + "/C1\\SMR\\C1000002.RAW";
  auto r = do_lst(tt::marked({a, gone}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("C1"), std::string::npos);
  EXPECT_NE(r.message.find(gone), std::string::npos) << r.message;
  EXPECT_TRUE(tree.export_files().empty());

  // The settings in client still name C1, so the run gets past the id check and fails on the
  // record file itself.
  std::filesystem::remove(tree.host(tree.data() + "/C1/CLIENT."));
  r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("client file"), std::string::npos) << r.message;
  EXPECT_TRUE(tree.export_files().empty());

  // An export folder that does not exist: no archive, a message.
  tree.env.values["EXPORTPATH"] = "c:/Talvo/NoSuchFolder";
  // The client file is still gone from the step before, so this also shows that failing to create
  // the archive is reported even then.
  r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("cannot create"), std::string::npos) << r.message;
}

TEST(ArchiveFailures, AShamFileWithoutAShamClientFilePadsToTheLiveRecordAndHasNoB2) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, true);
  std::filesystem::remove(tree.host(tree.data() + "/" + G + "/CLIENT."));
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham");
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 sham", "C1/B1 client"}));
  std::string error;
  auto arc = SealedArchive::open(tree.host(r.archive), error);
  auto lines = read_directory(*arc, tt::key_of("Foo"), error);
  // Index 2 is C1/B1. With no sham record to match in length, its size is that of the client's own
  // CLIENT. file.
  EXPECT_EQ((*lines)[2].size, std::filesystem::file_size(tree.host(tree.data() + "/C1/CLIENT.")));
  EXPECT_EQ(verify_archive(*arc, tt::key_of("Foo")), std::vector<std::string>{});
}

TEST(ArchiveFailures, CipherFailuresLeaveOutEntriesOrAbandonTheArchive) {
  ExportTree tree;
  auto client = tree.add_client("C8", kGuid, false);
  const std::string a = tree.add_file("C8", "SMR", "C8000001.RAW", "sixteen bytes!!!");  // 16: fails
  const std::string b = tree.add_file("C8", "SMR", "C8000002.RAW", "fine");
  std::ostringstream script;
  auto opts = tree.options(true);
  opts.out = &script;
  opts.encode = &decoy_and_16_fail;
  // "fine" has 4 bytes and encrypts under the live key, while its decoy key has no lower-case
  // letter. It becomes A1 although it is the second file, so a file left out uses up no number.
  auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, opts);
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  // The 16-byte file is left out whole; the other loses only its decoy.
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C8/SMR/A1 live", "C8/B1 client"}));
  EXPECT_NE(script.str().find("error  9\n"), std::string::npos) << script.str();

  opts.encode = &directory_only_fails;
  // The archive of the first run is still in the folder, so the listing is compared with this one
  // instead of with an empty list.
  auto before = tree.export_files();
  r = do_lst(tt::marked({b}), client, tree.env, nullptr, opts);
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("directory"), std::string::npos) << r.message;
  EXPECT_EQ(tree.export_files(), before);
}

TEST(ArchiveFailures, APlainFileNamedLikeASequenceEntryIsNotCopied) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  // The name equals that of the live entry C1/SMR/A1. The returned row is dropped, so the file is
  // unmarked and the export has to come upon it in the folder.
  tree.add_file("C1", "SMR", "A1", "clash");
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_NE(r.warnings[0].find("A1"), std::string::npos);
}
