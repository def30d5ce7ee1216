// What do_lst does when a client, a file or the cipher fails.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cipher/bf_scheme.h"
#include "export_fixture.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using talvo::testing::ExportTree;
using talvo::testing::kGuid;

namespace {

// The sham client's folder is named by this text, and it also replaces the client id in file names
// there: C1000001.RAW has its counterpart at G + "/SMR/" + G + "000001.RAW". It is held as a
// std::string so that paths can be joined with +.
const std::string G(kGuid);

// Gives one "entry kind" text per directory line, in directory order, so a single comparison
// checks names, numbering, order and kinds together. If the archive or its directory can't be
// read, the result is empty, but a test failure has been recorded by then, so an expected empty
// list can't hide it.
std::vector<std::string> kinds(const ExportTree& tree, const ExportResult& r) {
  std::string error;
  auto a = SealedArchive::open(tree.host(r.archive), error);
  EXPECT_TRUE(a) << error;
  if (!a) return {};
  auto lines = read_directory(*a, tt::key_of("Foo"), error);
  EXPECT_TRUE(lines) << error;
  std::vector<std::string> out;
  // After a failed read the fallback is an empty list and the loop does nothing. value_or returns
  // by value, and the range-for keeps that temporary alive for the whole loop.
  for (const auto& d : lines.value_or(std::vector<DirLine>{}))
    out.push_back(d.entry + " " + std::string(kind_name(d.kind())));
  return out;
}

// A cipher that truncates a file when it enciphers the directory, after the
// archive is planned and before the file is read.
std::filesystem::path shrink_on_directory;
// Directory text is recognised by its start, since its first line begins with an entry name such
// as C1/SMR/A1; the test files' contents don't begin that way. It therefore works only for client
// C1. An empty path turns the truncation off.
int shrinking_at_directory(const char* key, unsigned char* buf, int len) {
  // The length is tested before memcmp, so a buffer shorter than three bytes is not read past its
  // end.
  if (!shrink_on_directory.empty() && len >= 3 && std::memcmp(buf, "C1/", 3) == 0)
    std::filesystem::resize_file(shrink_on_directory, 1);
  // The directory itself is still enciphered normally, so the export fails later on the shortened
  // file and not on a cipher code.
  return cipher::bf_encode(key, buf, len);
}

// Ciphers that fail on request (code 9): for the directory text, or for keys
// without a lower-case letter (the decoy key) and buffers of 16 bytes.
int directory_only_fails(const char* key, unsigned char* buf, int len) {
  // Eight bytes reach as far as the "A" of the first directory line's entry name, so the test has
  // to export client C8 with its first file in SMR.
  if (len >= 8 && std::memcmp(buf, "C8/SMR/A", 8) == 0) return 9;
  return cipher::bf_encode(key, buf, len);
}
// Files fail here in two ways: one of 16 bytes fails under either key, while a shorter one such as
// "fine" passes under the export key and fails only when its decoy is made.
int decoy_and_16_fail(const char* key, unsigned char* buf, int len) {
  bool lower = false;
  // The key is read as a NUL-terminated string. A null key leaves lower false and so counts as the
  // decoy key.
  for (const char* k = key; k && *k; ++k) lower = lower || (*k >= 'a' && *k <= 'z');
  if (!lower || len == 16) return 9;
  return cipher::bf_encode(key, buf, len);
}

// A cipher that fails (code 9) for buffers starting with one of the given
// texts, under the export key or under the decoy key (no lower-case letter).
struct FailRule {
  // Compared with the start of the buffer: "first" matches "first file" but not "second file". A
  // decoy is made from the live file's own text, so the same prefix can stand for the live entry
  // or its decoy, and decoy_key tells them apart.
  std::string prefix;
  // A rule acts under one kind of key only. False hits live and sham entries, which use the export
  // key; true hits decoys.
  bool decoy_key;
};
// The cipher function receives only key, buffer and length, so the rules reach it through this
// variable. A test sets it before do_lst and clears it straight afterwards, so that no rule
// carries over into the next case.
std::vector<FailRule> fail_rules;
// The kind of key is settled once, then the first rule that fits both key and text ends the call
// with 9. With no fitting rule the buffer goes to bf_encode unchanged.
int failing_by_rule(const char* key, unsigned char* buf, int len) {
  bool lower = false;
  for (const char* k = key; k && *k; ++k) lower = lower || (*k >= 'a' && *k <= 'z');
  // The size comparison comes first, so a buffer shorter than the prefix never reaches memcmp.
  for (const FailRule& r : fail_rules)
    if (static_cast<std::size_t>(len) >= r.prefix.size() &&
        std::memcmp(buf, r.prefix.data(), r.prefix.size()) == 0 && r.decoy_key == !lower)
      return 9;
  return cipher::bf_encode(key, buf, len);
}

// Returns what verify_archive complains of, or the open error as the only element. Comparing with
// an empty list therefore covers an archive that can't be opened as well as one that fails the
// check.
std::vector<std::string> verified(const ExportTree& tree, const ExportResult& r) {
  std::string error;
  auto a = SealedArchive::open(tree.host(r.archive), error);
  if (!a) return {error};
  return verify_archive(*a, tt::key_of("Foo"));
}

}  // namespace

// The marked file exists and the GUID is valid, so the client id is the one thing left to refuse.
TEST(ArchiveFailures, UnusableClientIdsAreRefusedWithoutAnyPath) {
  ExportTree tree;
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  // A comma would split the directory lines.
  for (const char* cid : {"", ".", "..", "../C1", "a\\b", "c:", "x\ny", "C,1"}) {
    SettingsMap client{{"client.clientid", cid}, {"client.xguid", G}};
    // No client record was put on disk. A missing record ends in abandoned, as a later test shows,
    // so the status refused tells that the id itself was rejected.
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
    EXPECT_EQ(r.status, ExportStatus::refused) << cid;
    EXPECT_FALSE(r.message.empty());
  }
  // A client without any settings is treated like one with an unusable id.
  auto r = do_lst(tt::marked({a}), SettingsMap{}, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::refused);
  EXPECT_TRUE(tree.export_files().empty());
}

TEST(ArchiveFailures, NothingMarkedWritesNothing) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  auto rows = tt::marked({tree.add_file("C1", "SMR", "C1000001.RAW", "x")});
  // Row 0 is the header and row 1 the file, so the marks are the reverse of a normal selection. If
  // the header counted as a file, the status would not be nothing_marked.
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
  // A sham file does exist under the valid GUID. A2 coming out as a decoy therefore shows that the
  // setting was rejected, not that no sham file was there to find.
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham");
  // The third value has 26 characters, as many as kGuid, so its length alone can't be what rules
  // it out.
  for (const char* guid : {"../C1", "short", "0123456789ABCDEFGHJKLMNPQI", ""}) {
    client["client.xguid"] = guid;
    // A new stream for each value keeps the search below to the lines of this export.
    std::ostringstream script;
    auto opts = tree.options(true);
    opts.out = &script;
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, opts);
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    EXPECT_EQ(kinds(tree, r),
              (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"}));
    if (*guid) {
      EXPECT_EQ(script.str().find(guid), std::string::npos) << script.str();
    }
  }
  // A setting that is absent altogether has to give the same three entries as an invalid one.
  client.erase("client.xguid");
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"}));
}

// Unlike a cipher failure, which costs only the entry concerned, a file or client record that
// can't be read costs the whole archive.
TEST(ArchiveFailures, UnreadableFilesAbandonTheArchiveAndLeaveNothing) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  const std::string gone = tree.data() + "/C1\\SMR\\C1000002.RAW";
  // The readable file comes first, so the export has something good to write before it meets the
  // missing one; still no part of an archive may stay behind.
  auto r = do_lst(tt::marked({a, gone}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("C1"), std::string::npos);
  EXPECT_NE(r.message.find(gone), std::string::npos) << r.message;
  EXPECT_TRUE(tree.export_files().empty());

  // Now the marked file is readable and only the live client record is missing, which the message
  // has to tell apart from a missing session file.
  std::filesystem::remove(tree.host(tree.data() + "/C1/CLIENT."));
  r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("client file"), std::string::npos) << r.message;
  EXPECT_TRUE(tree.export_files().empty());

  // An export folder that does not exist: no archive, a message.
  tree.env.values["EXPORTPATH"] = "c:/Talvo/NoSuchFolder";
  // The client record is still missing from the step before. Expecting "cannot create" thus also
  // fixes which of the two problems is reported.
  r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("cannot create"), std::string::npos) << r.message;
}

TEST(ArchiveFailures, AShamFileWithoutAShamClientFilePadsToTheLiveRecordAndHasNoB2) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, true);
  // Only the record goes; the sham folder stays, so the sham RAW file is still found and A2 is a
  // sham entry.
  std::filesystem::remove(tree.host(tree.data() + "/" + G + "/CLIENT."));
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham");
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 sham", "C1/B1 client"}));
  std::string error;
  auto arc = SealedArchive::open(tree.host(r.archive), error);
  auto lines = read_directory(*arc, tt::key_of("Foo"), error);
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
  // File a fails at once under the export key. File b passes there, but its decoy fails, so it is
  // dropped as well. With no finished pair there is no B1 either, and the directory is empty.
  auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, opts);
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  // The 16-byte file is left out whole; so is the other, whose decoy fails:
  // a live entry never stands without a counterpart.
  EXPECT_EQ(kinds(tree, r), std::vector<std::string>{});
  EXPECT_EQ(verified(tree, r), std::vector<std::string>{});
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"left out, the cipher failed with code 9: " + a,
                                                  "left out, no counterpart can be enciphered for " + b}));
  // The code that the cipher returned appears in the progress lines as well as in the warning.
  EXPECT_NE(script.str().find("error  9\n"), std::string::npos) << script.str();

  // An entry can be left out, but an archive can't do without its directory, so this failure
  // abandons the export.
  opts.encode = &directory_only_fails;
  // The first export's archive is still in the folder, so the check compares the listing before
  // and after instead of expecting an empty one.
  auto before = tree.export_files();
  r = do_lst(tt::marked({b}), client, tree.env, nullptr, opts);
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("directory"), std::string::npos) << r.message;
  EXPECT_EQ(tree.export_files(), before);
}

// A plain copy keeps its own name under C1/SMR/, where a file called A1 would collide with the
// enciphered entry C1/SMR/A1. The rule covers the whole pattern, not just the numbers in use: A9
// is held back although the archive ends at A2.
TEST(ArchiveFailures, PlainFilesNamedLikeEncipheredEntriesAreNotCopied) {
  struct Case {
    const char* name;
    bool copied;
  };
  // Held back are A followed by digits only, B1, B2 and DIRFILE, in either case. One character
  // more or less lets a file through: "A" has no digits, "A1x" and "B12" go on after the reserved
  // form, and B3 is no client entry.
  const Case cases[] = {{"A1", false}, {"A9", false},        {"a9", false},      {"A007", false},
                        {"b1", false}, {"B2", false},        {"DIRFILE", false}, {"DirFile", false},
                        {"A", true},   {"AB", true},         {"A1x", true},      {"B3", true},
                        {"B12", true}, {"DIRFILE.txt", true}};
  for (const Case& c : cases) {
    ExportTree tree;
    auto client = tree.add_client("C1", kGuid, false);
    const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "x");
    tree.add_file("C1", "SMR", c.name, "plain");
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    std::string error;
    auto arc = SealedArchive::open(tree.host(r.archive), error);
    ASSERT_TRUE(arc) << error;
    // A1, A2, B1 and DIRFILE, then the copy if any.
    EXPECT_EQ(arc->names().size(), c.copied ? 5u : 4u) << c.name;
    // Plain copies come after DIRFILE, so a copied file is the last name. The comparison works
    // both ways: for a file held back, the last name must be something else.
    EXPECT_EQ(arc->names().back() == "C1/SMR/" + std::string(c.name), c.copied) << c.name;
    // Holding a file back doesn't fail the export, but it must leave exactly one warning.
    EXPECT_EQ(r.warnings.size(), c.copied ? 0u : 1u) << c.name;
    if (!c.copied && !r.warnings.empty()) {
      EXPECT_NE(r.warnings[0].find(std::string("SMR/") + c.name), std::string::npos) << r.warnings[0];
    }
    EXPECT_EQ(verify_archive(*arc, tt::key_of("Foo")), std::vector<std::string>{}) << c.name;
  }
}

// Each way a counterpart can fail: the live entry keeps a counterpart (a
// decoy in place of the sham file) or is left out with it, and B2 comes only
// after a sham entry. Every archive passes the reader's check.
TEST(ArchiveFailures, EveryLiveEntryKeepsACounterpartOrIsLeftOut) {
  struct Case {
    const char* what;
    // nullptr and "" are different cases: nullptr puts no file there, while "" puts a file of zero
    // bytes that is found and then passed over for a decoy.
    const char* sham_first;   // the first file's sham counterpart (nullptr: none)
    const char* sham_second;  // the second file's
    std::vector<FailRule> rules;
    std::vector<std::string> kinds;
    // Counts the live files left out. A decoy taking the place of a sham file gives no warning.
    std::size_t warnings;
  };
  // In "sham file and decoy fail" the first file loses both counterparts and is dropped, and the
  // second file then becomes A1 with A2, not A3 with A4. Numbers are used up only by pairs that
  // are complete, and B1 follows the first such pair.
  const Case cases[] = {
      {"empty sham file",
       "",
       nullptr,
       {},
       {"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client", "C1/SMR/A3 live", "C1/SMR/A4 decoy"},
       0},
      {"sham file fails the cipher",
       "sham one",
       nullptr,
       {{"sham one", false}},
       {"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client", "C1/SMR/A3 live", "C1/SMR/A4 decoy"},
       0},
      {"sham file and decoy fail",
       "sham one",
       nullptr,
       {{"sham one", false}, {"first", true}},
       {"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"},
       1},
      {"decoy fails",
       nullptr,
       nullptr,
       {{"first", true}},
       {"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"},
       1},
      {"second sham file empty",
       "sham one",
       "",
       {},
       {"C1/SMR/A1 live", "C1/SMR/A2 sham", "C1/B1 client", "C1/B2 sham client", "C1/SMR/A3 live",
        "C1/SMR/A4 decoy"},
       0},
      {"second sham file and decoy fail",
       "sham one",
       "sham two",
       {{"sham two", false}, {"second", true}},
       {"C1/SMR/A1 live", "C1/SMR/A2 sham", "C1/B1 client", "C1/B2 sham client"},
       1},
      {"every counterpart fails",
       "sham one",
       "sham two",
       {{"sham one", false}, {"sham two", false}, {"first", true}, {"second", true}},
       {},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExportTree tree;
    auto client = tree.add_client("C1");
    const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "first file");
    const std::string b = tree.add_file("C1", "SMR", "C1000002.RAW", "second file");
    if (c.sham_first) tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", c.sham_first);
    if (c.sham_second) tree.put(tree.data() + "/" + G + "/SMR/" + G + "000002.RAW", c.sham_second);
    // With neither file given, the whole sham folder goes, so "decoy fails" also covers a client
    // that has no sham side at all.
    if (!c.sham_first && !c.sham_second) std::filesystem::remove_all(tree.host(tree.data() + "/" + G));
    fail_rules = c.rules;
    auto opts = tree.options();
    opts.encode = &failing_by_rule;
    auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, opts);
    // Cleared before the assertion, which leaves the test at once when it fails.
    fail_rules.clear();
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    EXPECT_EQ(kinds(tree, r), c.kinds);
    EXPECT_EQ(r.warnings.size(), c.warnings) << ::testing::PrintToString(r.warnings);
    EXPECT_EQ(verified(tree, r), std::vector<std::string>{});
    // B1 is padded to the sham record only when B2 follows it.
    std::string error;
    auto arc = SealedArchive::open(tree.host(r.archive), error);
    auto lines = read_directory(*arc, tt::key_of("Foo"), error);
    ASSERT_TRUE(lines) << error;
    // The sham record exists in most cases, yet B1 takes its size only if B2 is in the archive. In
    // "empty sham file" the first pair ends in a decoy, so B1 keeps the live record's size.
    const std::string padded_to =
        tree.data() + (arc->has("C1/B2") ? "/" + G : std::string("/C1")) + "/CLIENT.";
    for (const auto& d : *lines) {
      if (d.kind() == EntryKind::client) {
        EXPECT_EQ(d.size, std::filesystem::file_size(tree.host(padded_to)));
      }
    }
  }
}

TEST(ArchiveFailures, AFileTooLargeForTheCipherIsLeftOutAndTheArchiveGoesOn) {
  // 2147483641 would be padded to 2147483648, one more than a 32-bit int holds. 4294967296 is 2 to
  // the 32nd and would turn into 0 if cut to 32 bits, so the size has to be judged at full width.
  for (auto [size, fits] : {std::pair<std::uint64_t, bool>{0, true},
                            {2147483640, true},  // the largest multiple of 8 that an int holds
                            {2147483641, false},
                            {4294967296, false}})
    EXPECT_EQ(fits_cipher(size), fits) << size;

  ExportTree tree;
  auto client = tree.add_client("C1");
  const std::string big = tree.add_file("C1", "SMR", "C1000001.RAW", "");
  const std::string a = tree.add_file("C1", "SMR", "C1000002.RAW", "small");
  // Sparse files: neither is ever read.
  std::filesystem::resize_file(tree.host(big), kLargestEnciphered + 1);
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000002.RAW", "");
  std::filesystem::resize_file(tree.host(tree.data() + "/" + G + "/SMR/" + G + "000002.RAW"),
                               kLargestEnciphered + 8);
  // The large file comes first and uses no number, so the small one becomes A1. Only the live file
  // left out is reported; the oversized sham file is replaced without a warning.
  auto r = do_lst(tt::marked({big, a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  // The large live file is left out; the large sham file gives way to a decoy.
  EXPECT_EQ(kinds(tree, r), (std::vector<std::string>{"C1/SMR/A1 live", "C1/SMR/A2 decoy", "C1/B1 client"}));
  EXPECT_EQ(r.warnings, std::vector<std::string>{"left out, too large to encipher (over 2 GiB): " + big});
  EXPECT_EQ(verified(tree, r), std::vector<std::string>{});
}

// An abandoned archive's progress lines: those up to the failure, then the
// reason, and nothing of an archive that does not exist.
TEST(ArchiveFailures, ScriptLinesOfAnAbandonedArchiveEndWithTheReason) {
  ExportTree tree;
  auto client = tree.add_client("C1", kGuid, false);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "first file");
  const std::string gone = tree.data() + "/C1\\SMR\\C1000002.RAW";
  // A file that a finished export would copy. The exact comparison below would show any progress
  // line about it.
  tree.add_file("C1", "SMR", "notes.txt", "notes");
  std::ostringstream script;
  auto opts = tree.options(true);
  opts.out = &script;
  auto r = do_lst(tt::marked({a, gone}), client, tree.env, nullptr, opts);
  ASSERT_EQ(r.status, ExportStatus::abandoned);
  // A file's path is printed before the file is read, so the missing file is named and then
  // followed by the reason.
  EXPECT_EQ(script.str(), a + "\nno other " + tree.data() + "/" + G + "\n" + gone + "\n" + r.message + "\n");

  // Failing while it is written: the file that shrank is the last line
  // before the reason.
  const std::string b = tree.add_file("C1", "SMR", "C1000002.RAW", "second file");
  // Set once the file has its full 11 bytes, so the archive is planned with that size and the
  // later read finds a single byte.
  shrink_on_directory = tree.host(b);
  script.str("");
  opts.encode = &shrinking_at_directory;
  r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, opts);
  // Reset before the assertion can leave the test, so the hook does no more truncating.
  shrink_on_directory.clear();
  ASSERT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("changed while it was being exported"), std::string::npos) << r.message;
  EXPECT_EQ(script.str(), a + "\nno other " + tree.data() + "/" + G + "\n" + b + "\n" + r.message + "\n");
  // The second export had already begun writing when it failed, so this also checks that the
  // partial archive is removed.
  EXPECT_TRUE(tree.export_files().empty());
}
