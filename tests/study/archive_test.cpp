// Archives written by do_lst, checked entry by entry.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "export_fixture.h"
#include "platform/attributes.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "support/sealed_zip.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using talvo::testing::ExportTree;
using talvo::testing::kGuid;

namespace {

// Has 26 characters, which the name lengths expected below build on: G + "/client." is 34.
const std::string G(kGuid);

// Keeps the open archive beside its directory lines, so a test can check a line and then decipher
// the entry it describes. The pointer is null if opening failed, and lines is empty if the
// directory couldn't be read.
struct Opened {
  std::unique_ptr<SealedArchive> archive;
  std::vector<DirLine> lines;
};

// Problems are recorded as test failures and whatever was obtained is returned, so a caller should
// assert on the number of lines before indexing them. The study name selects the key.
Opened open_archive(const ExportTree& tree, const ExportResult& r, const std::string& study = "Foo") {
  Opened o;
  std::string error;
  o.archive = SealedArchive::open(tree.host(r.archive), error);
  EXPECT_TRUE(o.archive) << error;
  if (!o.archive) return o;
  auto lines = read_directory(*o.archive, tt::key_of(study), error);
  EXPECT_TRUE(lines) << error;
  if (lines) o.lines = *lines;
  return o;
}

// Takes the size before padding and reads the entry at its padded size, 24 bytes for a file of 19.
// The padding stays in the result, so compare it with padded() text. The archive must be open.
std::string plain(const Opened& o, const std::string& entry, std::uint64_t size, bool decoy = false) {
  std::string error;
  std::string key = tt::key_of("Foo");
  // The decoy key is derived from the export key; a decoy read with the export key itself would
  // not give its text.
  if (decoy) key = decoy_key(key);
  auto b = read_deciphered(*o.archive, entry, round_up8(size), key, error);
  EXPECT_TRUE(b) << error;
  return b ? tt::as_text(*b) : std::string();
}

// Zero bytes up to the next multiple of 8: 19 characters become 24, while 8 stay 8 and none stay
// none.
std::string padded(std::string s) {
  s.resize((s.size() + 7) / 8 * 8, '\0');
  return s;
}

// Joins the first five fields as one comparable text. The stretched name is left out, and the
// tests check it by its length and through original_name().
std::string line_head(const DirLine& d) {
  return d.entry + "," + std::to_string(d.name_length) + "," + std::to_string(d.size) + "," +
         std::to_string(d.time) + "," + std::to_string(d.attr);
}

}  // namespace

// One export that brings the cases together: a sham file, decoys, an empty file, a folder that
// names no protocol, and plain files that are or are not copied.
TEST(Archive, EntriesPairsAndDirectoryWithASham) {
  ExportTree tree;
  const bool attrs = tt::scratch_has_xattrs();
  auto client = tree.add_client("C1");
  // Both folders exist under their exact names (look-ups ignore case), where
  // the file system tells them apart; on Windows they are one folder.
  const auto client_folder = tree.host(tree.data() + "/C1");
  std::filesystem::create_directories(client_folder / "SMR");
  std::filesystem::create_directories(client_folder / "Smr");
  // Asks the file system itself whether the two spellings are one folder, since the expected
  // copies depend on it.
  const bool one_folder = std::filesystem::equivalent(client_folder / "SMR", client_folder / "Smr");
  const std::string smr_raw = tree.add_file("C1", "SMR", "C1000001.RAW", "live raw bytes!!!!!");  // 19
  // A file of zero bytes gets no entry and no number, so the next session is A3.
  const std::string empty = tree.add_file("C1", "SMR", "C1000009.RAW", "");
  const std::string at_raw = tree.add_file("C1", "AT", "C1000003.RAW", "at session");
  const std::string odd = tree.add_file("C1", "Smr", "C1000004.RAW", "odd folder");
  const std::string smr_sum = tree.add_file("C1", "SMR", "C1000002.SUM", "summary");
  tree.add_file("C1", "SMR", "STAGES.8", "stages");
  tree.add_file("C1", "SMR", "notes.txt", "notes");
  tree.add_file("C1", "SMR", ".hidden", "dot");
  tree.add_file("C1", "AT", "at.txt", "at notes");
  // EXP is a protocol folder, but no session from it is marked, so its plain files stay out.
  tree.add_file("C1", "EXP", "exp.txt", "untouched");
  tree.add_file("C1", "Smr", "odd.txt", "no copies from here");
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham raw", 1700000200);
  // Put straight into the sham folder, without a protocol folder, because its live file lies in
  // "Smr", which names no protocol. The same gap shows as the double slash in C1//A5.
  tree.put(tree.data() + "/" + G + "/" + G + "000004.RAW", "sham odd", 1700000300);

  auto r =
      do_lst(tt::marked({smr_raw, empty, at_raw, odd, smr_sum}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(r.archive, "c:/Talvo/Export/C1_sece.zip");
  auto o = open_archive(tree, r);

  // Entry order: pairs, the client entries after the first pair, DIRFILE,
  // then the plain copies of the touched protocol folders.
  const std::vector<std::string> head = {"C1/SMR/A1", "C1/SMR/A2", "C1/B1",  "C1/B2",
                                         "C1/AT/A3",  "C1/AT/A4",  "C1//A5", "C1//A6",
                                         "C1/SMR/A7", "C1/SMR/A8", "DIRFILE"};
  const auto& names = o.archive->names();
  // Makes sure that the eleven names taken below exist before iterators are formed from them.
  ASSERT_GE(names.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 11), head);
  // The session in "Smr" names no protocol, so that folder's files are not
  // copied; where "Smr" is "SMR", odd.txt is a file of the touched SMR folder.
  std::set<std::string> copies(names.begin() + 11, names.end());
  std::set<std::string> expected_copies = {"C1/SMR/STAGES.8", "C1/SMR/notes.txt", "C1/AT/at.txt"};
  if (one_folder) expected_copies.insert("C1/SMR/odd.txt");
  EXPECT_EQ(copies, expected_copies);

  // Where the scratch folder can't hold the attributes, the expected value is what the platform
  // reports for the sham folder. Only the sham entries carry it; live entries and decoys have 0.
  const std::string attr = attrs ? "18" : std::to_string(platform::file_attributes(tree.data() + "/" + G));
  std::vector<std::string> heads;
  for (const auto& d : o.lines) heads.push_back(line_head(d));
  // Fields are entry, name length, size, time and attributes. A1's 19 counts C1\SMR\C1000001.RAW;
  // A2's is two GUIDs plus 15 for "/SMR/" and "000001.RAW", so 67. A decoy has the five letters of
  // "dummy" as its name but the size and time of its live file. B1 has its own time but the sham
  // record's size.
  const std::vector<std::string> expected = {
      "C1/SMR/A1,19,19,1700000100,0",
      "C1/SMR/A2," + std::to_string(G.size() * 2 + 15) + ",8,1700000200," + attr,
      "C1/B1,10," +
          std::to_string(std::filesystem::file_size(tree.host(tree.data() + "/" + G + "/CLIENT."))) +
          ",1700000050,0",
      "C1/B2,34," +
          std::to_string(std::filesystem::file_size(tree.host(tree.data() + "/" + G + "/CLIENT."))) +
          ",1700000060," + attr,
      "C1/AT/A3,18,10,1700000100,0",
      "C1/AT/A4,5,10,1700000100,0",
      "C1//A5,19,10,1700000100,0",
      "C1//A6," + std::to_string(G.size() * 2 + 12) + ",8,1700000300," + attr,
      "C1/SMR/A7,19,7,1700000100,0",
      "C1/SMR/A8,5,7,1700000100,0",
  };
  EXPECT_EQ(heads, expected);
  // The field is as wide for a short name as for a long one, so its width gives no hint of the
  // name's length.
  for (const auto& d : o.lines) EXPECT_EQ(d.stretched.size(), 128u) << d.entry;
  EXPECT_EQ(o.lines[0].original_name(), "C1\\SMR\\C1000001.RAW");
  EXPECT_EQ(o.lines[1].original_name(), G + "/SMR/" + G + "000001.RAW");
  EXPECT_EQ(o.lines[2].original_name(), "C1/client.");
  EXPECT_EQ(o.lines[3].original_name(), G + "/client.");
  EXPECT_EQ(o.lines[7].original_name(), G + "//" + G + "000004.RAW");  // two slashes kept
  // The name sits at the end of the 128 characters: 128 less 5 is 123.
  EXPECT_EQ(o.lines[5].stretched.substr(123), "dummy");
  EXPECT_EQ(o.lines[5].kind(), EntryKind::decoy);

  EXPECT_EQ(plain(o, "C1/SMR/A1", 19), padded("live raw bytes!!!!!"));
  EXPECT_EQ(plain(o, "C1/SMR/A2", 8), "sham raw");
  // A decoy holds the live file's own text, enciphered under the decoy key.
  EXPECT_EQ(plain(o, "C1/AT/A4", 10, true), padded("at session"));
  EXPECT_EQ(plain(o, "C1//A6", 8), "sham odd");
  // B1: the live record with CR LF pairs made line feeds, padded with blanks
  // to the sham record's size; B2: the sham record.
  std::string live_text = "[client]\nclientid=C1\nxguid=" + G + "\nfullname=Ann Lee\n";
  const std::string sham_text =
      "[client]\nclientid=" + G + "\nxguid=" + G + "\nfullname=Somebody Else Entirely\n";
  // The live text has 71 characters and the sham text 110, so 39 blanks are added. Zero bytes then
  // fill both to 112, the next multiple of 8.
  live_text.resize(sham_text.size(), ' ');
  EXPECT_EQ(plain(o, "C1/B1", sham_text.size()), padded(live_text));
  EXPECT_EQ(plain(o, "C1/B2", sham_text.size()), padded(sham_text));

  std::string error;
  std::ifstream in(tree.host(r.archive), std::ios::binary);
  EXPECT_EQ(verify_archive(*o.archive, tt::key_of("Foo")), std::vector<std::string>{});
}

// With no sham side, B1 has no B2 to match and takes its size from the live record on disk.
TEST(Archive, WithoutAShamFolderEveryFileGetsADecoyAndB1IsPaddedToItsOwnSize) {
  ExportTree tree;
  auto client = tree.add_client("C2", kGuid, /*sham=*/false);
  const std::string a = tree.add_file("C2", "EXP", "C2000001.RAW", "first file");
  const std::string b = tree.add_file("C2", "EXP", "C2000002.SUM", "second");
  auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  auto o = open_archive(tree, r);
  ASSERT_EQ(o.lines.size(), 5u);
  for (const auto& d : o.lines) EXPECT_EQ(d.attr, 0u) << d.entry;
  EXPECT_EQ(o.lines[1].kind(), EntryKind::decoy);
  EXPECT_EQ(o.lines[4].kind(), EntryKind::decoy);
  EXPECT_FALSE(o.archive->has("C2/B2"));
  // Four CR LF pairs: four characters fewer, made up with four blanks.
  const auto disk = std::filesystem::file_size(tree.host(tree.data() + "/C2/CLIENT."));
  EXPECT_EQ(o.lines[2].size, disk);
  // The text has 71 characters after its line ends are shortened and 75 with the blanks, the size
  // on disk. Enciphering then pads it to 80.
  const std::string text = "[client]\nclientid=C2\nxguid=" + G + "\nfullname=Ann Lee\n    ";
  EXPECT_EQ(text.size(), disk);
  EXPECT_EQ(plain(o, "C2/B1", disk), padded(text));
  EXPECT_EQ(verify_archive(*o.archive, tt::key_of("Foo")), std::vector<std::string>{});
}

TEST(Archive, ShamFolderMixesShamFilesAndDecoysAndAZeroByteFirstFileTakesNoNumber) {
  ExportTree tree;
  auto client = tree.add_client("C3");
  // Marked first on purpose: neither the numbering nor the place of B1 may depend on a file that
  // gets no entry.
  const std::string empty = tree.add_file("C3", "SMR", "C3000001.RAW", "");
  const std::string a = tree.add_file("C3", "SMR", "C3000002.RAW", "no sham for me");
  const std::string b = tree.add_file("C3", "SMR", "C3000003.RAW", "has a sham");
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000003.RAW", "sham three");
  std::ostringstream script;
  auto opts = tree.options(true);
  opts.out = &script;
  auto r = do_lst(tt::marked({empty, a, b}), client, tree.env, nullptr, opts);
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  auto o = open_archive(tree, r);
  std::vector<std::string> entries;
  for (const auto& d : o.lines) entries.push_back(d.entry + " " + std::string(kind_name(d.kind())));
  // The first file that reaches the pair is the second one: B1 follows its
  // decoy, with no B2 since its counterpart is no sham file.
  EXPECT_EQ(entries, (std::vector<std::string>{"C3/SMR/A1 live", "C3/SMR/A2 decoy", "C3/B1 client",
                                               "C3/SMR/A3 live", "C3/SMR/A4 sham"}));
  EXPECT_EQ(verify_archive(*o.archive, tt::key_of("Foo")), std::vector<std::string>{});
  const std::string out = script.str();
  EXPECT_NE(out.find(empty + "\n"), std::string::npos);
  // A sham file that was looked for and not found is listed with NF before its path; one that was
  // found is listed by its path.
  EXPECT_NE(out.find("NF  " + tree.data() + "/" + G + "/SMR/" + G + "000002.RAW\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(tree.data() + "/" + G + "/SMR/" + G + "000003.RAW\n"), std::string::npos);
  EXPECT_NE(out.find("touched protocol folders: SMR\n"), std::string::npos) << out;
  // The line lists the entries in archive order and closes with DIRFILE, after the last pair.
  EXPECT_NE(out.find("archive entries: C3/SMR/A1 C3/SMR/A2 C3/B1 C3/SMR/A3 C3/SMR/A4 DIRFILE\n"),
            std::string::npos)
      << out;
}

TEST(Archive, RepeatedExportsTakeTheNextFreeName) {
  ExportTree tree;
  auto client = tree.add_client("C4", kGuid, false);
  const std::string a = tree.add_file("C4", "SMR", "C4000001.RAW", "x");
  std::vector<std::string> got;
  // The archives stay in the folder, so each round finds the names of the earlier ones taken.
  for (int i = 0; i < 3; ++i) {
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    got.push_back(r.archive);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"c:/Talvo/Export/C4_sece.zip", "c:/Talvo/Export/C4_0sece.zip",
                                           "c:/Talvo/Export/C4_1sece.zip"}));
  // A folder takes a name too; when all 101 are taken there is no archive.
  std::filesystem::create_directory(tree.host("c:/Talvo/Export") / "C4_2sece.zip");
  // One name without a number and a hundred numbered 0 to 99 make 101. Three are real archives,
  // one is a folder, and this loop takes the remaining 97.
  for (int i = 3; i < 100; ++i) tree.put("c:/Talvo/Export/C4_" + std::to_string(i) + "sece.zip", "");
  auto before = tree.export_files();
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  EXPECT_EQ(r.status, ExportStatus::abandoned);
  EXPECT_NE(r.message.find("all 101 archive names are taken"), std::string::npos) << r.message;
  EXPECT_EQ(tree.export_files(), before);
}

// The stored name starts at the first place where the client id occurs in the path. Here that is
// the folder C5 above the data folder, so "C5/Clients/" becomes part of every name.
TEST(Archive, ClientIdInsideTheDataPathAndLongNames) {
  ExportTree tree("c:/C5/Clients");
  auto client = tree.add_client("C5", kGuid, false);
  const std::string a = tree.add_file("C5", "SMR", "C5000001.RAW", "x");
  const std::string longname = "C5" + std::string(120, 'n') + "000002.RAW";
  const std::string b = tree.add_file("C5", "SMR", longname, "y");
  auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  auto o = open_archive(tree, r);
  ASSERT_EQ(o.lines.size(), 5u);
  EXPECT_EQ(o.lines[0].original_name(), "C5/Clients/C5\\SMR\\C5000001.RAW");
  EXPECT_EQ(o.lines[0].name_length, 30u);
  EXPECT_EQ(o.lines[2].original_name(), "C5/Clients/C5/client.");
  const std::string full = "C5/Clients/C5\\SMR\\" + longname;
  EXPECT_EQ(o.lines[3].name_length, full.size());
  // The full name has 150 characters. name_length keeps that number while the field holds only the
  // first 128, which is how a reader can tell that the name was cut.
  EXPECT_EQ(o.lines[3].stretched, full.substr(0, 128));
  EXPECT_TRUE(o.lines[3].name_cut());
}

TEST(Archive, SeededExportsAreEqualByteForByte) {
  ExportTree tree;
  auto client = tree.add_client("C6");
  const std::string a = tree.add_file("C6", "SMR", "C6000001.RAW", "some bytes");
  tree.add_file("C6", "SMR", "notes.txt", "notes");
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham");
  auto read = [&](const std::string& p) {
    std::ifstream in(tree.host(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::vector<std::string> archives;
  // Two equal seeds must give the same bytes, and a different seed must not. Without the third
  // export, an archive that ignored its random source would pass too.
  for (std::uint64_t seed : {5u, 5u, 6u}) {
    // Made anew in each round, so that it starts from the seed again, and it outlives the do_lst
    // call that uses it through the pointer.
    RandomSource random(seed);
    auto opts = tree.options();
    opts.random = &random;
    auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, opts);
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    archives.push_back(read(r.archive));
  }
  // The archives have different file names, so equality also shows that the archive's own name is
  // not among its bytes.
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_NE(archives[0], archives[2]);
}

// Reads the archive with unzip, 7z, Python and openssl instead of the project's reader, so a
// mistake shared by writer and reader would still show. All four have to be installed where the
// test runs.
TEST(Archive, StockToolsAcceptTheArchiveAndDecipherAnEntry) {
  ExportTree tree;
  auto client = tree.add_client("C7");
  // 5003 bytes are not a multiple of 8, so the deciphered entry has to end in five zero bytes.
  const std::string a = tree.add_file("C7", "SMR", "C7000001.RAW", std::string(5000, 'r') + "end");
  tree.add_file("C7", "SMR", "notes.txt", std::string(3000, 'n'));
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const std::string zip = tree.host(r.archive).string();
  auto ran = tt::run_command("unzip -t " + zip);
  EXPECT_EQ(ran.status, 0) << ran.out;
  ran = tt::run_command("7z t " + zip);
  EXPECT_EQ(ran.status, 0) << ran.out;
  // testzip returns None when every entry's checksum is right. The last line saves A1 as it is
  // stored, still enciphered, for openssl to decipher.
  const std::string py =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist()), 'not deflated'\n"
      "open(sys.argv[2], 'wb').write(z.read('C7/SMR/A1'))\n";
  tree.drives.write("check.py", py);
  const auto enc = tree.drives.root() / "a1.enc", dec = tree.drives.root() / "a1.dec";
  ran = tt::run_command("python3 " + (tree.drives.root() / "check.py").string() + " " + zip + " " +
                        enc.string());
  ASSERT_EQ(ran.status, 0) << ran.out;
  // The keys as docs/archive-format.md derives them with stock openssl: 48
  // bytes of scrypt, the Blowfish key and then the tag key.
  const std::string key = tt::key_of("Foo");
  std::string key_hex;
  // The key's bytes are taken as unsigned; as signed values, those above 127 would give a negative
  // index into kHex.
  for (unsigned char c : key) {
    static const char kHex[] = "0123456789abcdef";
    key_hex += kHex[c >> 4];
    key_hex += kHex[c & 15];
  }
  std::string keys =
      tt::run_command("openssl kdf -keylen 48 -kdfopt hexpass:" + key_hex +
                      " -kdfopt salt:talvo-archive-2 -kdfopt n:65536 -kdfopt r:8 -kdfopt p:1 SCRYPT")
          .out;
  // Keeps only the hex digits and lowers their case, since openssl puts separators between the
  // bytes it prints.
  std::string hex;
  for (char c : keys)
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // 48 bytes make 96 digits. This has to hold before the split: the first 32 digits are the
  // 16-byte Blowfish key, the other 64 the 32-byte tag key.
  ASSERT_EQ(hex.size(), 96u) << keys;
  // openssl has to be told -nopad because entries are filled with zero bytes, not with the padding
  // it would otherwise check and strip. Blowfish needs the legacy provider.
  ran = tt::run_command("openssl enc -d -bf-cbc -provider legacy -provider default -K " + hex.substr(0, 32) +
                        " -iv 0000000000000000 -nopad -in " + enc.string() + " -out " + dec.string());
  ASSERT_EQ(ran.status, 0) << ran.out;
  std::ifstream in(dec, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), padded(std::string(5000, 'r') + "end"));
  // The tag: HMAC-SHA256 under the tag key of every byte before the last 64,
  // which the comment ends with.
  const std::string whole = tt::file_bytes(zip);
  // Both substr calls below count back from the end, so a shorter file would make the subtraction
  // wrap around.
  ASSERT_GT(whole.size(), 64u);
  tree.drives.write("covered.bin", whole.substr(0, whole.size() - 64));
  const std::string mac = tt::run_command("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hex.substr(32) +
                                          " -r " + (tree.drives.root() / "covered.bin").string())
                              .out;
  // With -r openssl prints the digest first, so its 64 hex digits are the first 64 characters of
  // the output.
  EXPECT_EQ(mac.substr(0, 64), whole.substr(whole.size() - 64));
  // These 16 characters stand right before the tag and so are among the bytes that it covers.
  EXPECT_EQ(whole.substr(whole.size() - 80, 16), "talvo-archive 2 ");
}
