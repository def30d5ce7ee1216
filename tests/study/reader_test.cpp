// The archive reader: directory parsing, verification and extraction, also
// on archives made wrong on purpose.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <map>

#include "cipher/bf_scheme.h"
#include "export_fixture.h"
#include "study/archive_reader.h"
#include "study/archive_writer.h"
#include "support/sealed_zip.h"

using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using talvo::testing::ExportTree;
using talvo::testing::kGuid;

namespace {

const std::string G(kGuid);

// The format the archives of a test are made in: every check but the tag
// holds in both.
int g_format = 2;

// The format is read at the time of the call, so g_format must be set before the entries of a test
// are built.
std::string enc(const std::string& key, std::string text) {
  return tt::encipher(key, std::move(text), g_format);
}

// Writes a zip with the given entries in order, sealed (format 2) under the
// study Foo's key.
void write_zip(const std::filesystem::path& p,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(tt::write_sealed_zip(p, entries, tt::key_of("Foo"), g_format));
}

// Brings a name to exactly 128 characters, cutting a longer one and filling a shorter one with Q.
// The 19 characters of a live name used below are followed by 109 Qs, and the length field of the
// line tells where the name ends.
std::string stretched(const std::string& name) {
  std::string s = name.substr(0, 128);
  s.resize(128, 'Q');
  return s;
}

// Builds one directory line: entry, name length, size, time, attribute, stretched name. For the
// client record below this gives "C1/B1,10,21,1700000000,0,C1/client.QQQ..." with 118 Qs.
std::string line(const std::string& entry, const std::string& name, std::size_t size, int attr = 0) {
  return entry + "," + std::to_string(name.size()) + "," + std::to_string(size) + ",1700000000," +
         std::to_string(attr) + "," + stretched(name);
}

// Looks for a part of a message, so a test can name the entry and the defect without the full
// wording.
bool mentions(const std::vector<std::string>& problems, const std::string& what) {
  for (const auto& p : problems)
    if (p.find(what) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(Reader, MalformedDirectoryLinesAreRejected) {
  std::string error;
  // In turn: no name field, a length that is not a number, no entry name, a negative attribute, an
  // empty size, and an empty line at the end.
  for (const char* bad : {"C1/SMR/A1,1,2,3,4", "C1/SMR/A1,x,2,3,4,s", ",1,2,3,4,s", "a,1,2,3,-4,s",
                          "a,1,,3,4,s", "a,1,2,3,4,s\n\n"}) {
    EXPECT_FALSE(parse_directory(bad, error)) << bad;
  }
  // Shows what is accepted: a negative time, a comma inside the name (the last field takes the
  // rest of the line), a last line without a newline, and zero bytes at the end, as the cipher's
  // padding leaves them.
  auto ok = parse_directory(std::string("a,1,2,-3,4,s,t\nb,5,6,7,8,u") + std::string(4, '\0'), error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].time, -3);
  EXPECT_EQ((*ok)[0].stretched, "s,t");
  // Empty text is a valid directory without lines, not an error.
  EXPECT_TRUE(parse_directory("", error)->empty());
}

// The parameter is the archive format, so the whole table of cases runs once for each of the two.
class VerifyIn : public ::testing::TestWithParam<int> {};
INSTANTIATE_TEST_SUITE_P(Reader, VerifyIn, ::testing::Values(1, 2),
                         [](const auto& info) { return "Format" + std::to_string(info.param); });

TEST_P(VerifyIn, EachInconsistencyIsNamed) {
  // Set before the first entry is enciphered, since enc and write_zip both read it.
  g_format = GetParam();
  const std::string key = tt::key_of("Foo"), dkey = decoy_key(key);
  const std::string live = "C1\\SMR\\C1000001.RAW", rec = "C1/client.";
  const std::string record = "[client]\nclientid=C1\n";
  // The directory of a sound archive: a live file, its decoy and the client record. The live file
  // and the decoy share one size. The decoy's name field is filled from the front, 123 Zs and then
  // "dummy", which makes 128 characters again with a name length of 5.
  auto good_lines = [&](std::size_t live_size) {
    return line("C1/SMR/A1", live, live_size) + "\n" + "C1/SMR/A2,5," + std::to_string(live_size) +
           ",1700000000,0," + std::string(123, 'Z') + "dummy\n" + line("C1/B1", rec, record.size());
  };
  // Three and five blocks, the last one padded.
  const std::string live_text = "a live file of 21 b.\x7f",
                    sham_text = "the sham counterpart, 37 bytes long:\x01";
  // Here the counterpart is a sham file with its own size, marked by attribute 18 and a name under
  // the sham client's folder. The texts have 21 and 37 bytes, padded to 24 and 40. Both end in a
  // byte that is not zero, so a size even one too small leaves something to find.
  auto sham_lines = [&](std::size_t live_size, std::size_t sham_size) {
    return line("C1/SMR/A1", live, live_size) + "\n" + line("C1/SMR/A2", G + "/SMR/x", sham_size, 18) + "\n" +
           line("C1/B1", rec, record.size());
  };
  tt::TempDrives drives;
  const auto zip = drives.root() / "t.zip";
  struct Case {
    const char* defect;
    // Kept as a list and not a map, because the order of the entries is part of what is verified.
    std::vector<std::pair<std::string, std::string>> entries;
    const char* expected;  // nullptr: no problem
  };
  // Some of the numbers: blocks have 8 bytes, so "hello world" is stored as 16 where a size of 5
  // needs 8. With a size of 3, "lo" stands where zeros belong. "[client]" fills its block exactly
  // and leaves no padding. The cut at 200 is a block boundary, so the directory still deciphers,
  // but its second line breaks off within the name. In the wrong key case the seal is made with
  // the right key, so it is the directory that does not open.
  const Case cases[] = {
      {"none",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(5))}},
       nullptr},
      {"missing entry",
       {{"C1/SMR/A1", enc(key, "hello")}, {"C1/B1", enc(key, record)}, {"DIRFILE", enc(key, good_lines(5))}},
       "C1/SMR/A2: described but missing"},
      {"wrong size",
       {{"C1/SMR/A1", enc(key, "hello world")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(5))}},
       "C1/SMR/A1: holds 16 bytes"},
      {"bytes after the size",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(3))}},
       "C1/SMR/A1: bytes after the file's size are not zero"},
      // Entries not compared with another are deciphered only in their last
      // block: it alone holds the padding, whatever the blocks before it.
      {"none, files of several blocks with a sham counterpart",
       {{"C1/SMR/A1", enc(key, live_text)},
        {"C1/SMR/A2", enc(key, sham_text)},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, sham_lines(live_text.size(), sham_text.size()))}},
       nullptr},
      {"bytes after the size of a live file of several blocks",
       {{"C1/SMR/A1", enc(key, live_text)},
        {"C1/SMR/A2", enc(key, sham_text)},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, sham_lines(live_text.size() - 2, sham_text.size()))}},
       "C1/SMR/A1: bytes after the file's size are not zero"},
      {"bytes after the size of a sham file of several blocks",
       {{"C1/SMR/A1", enc(key, live_text)},
        {"C1/SMR/A2", enc(key, sham_text)},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, sham_lines(live_text.size(), sham_text.size() - 1))}},
       "C1/SMR/A2: bytes after the file's size are not zero"},
      {"decoy differs",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "jello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(5))}},
       "C1/SMR/A2: decoy does not match"},
      {"unpadded client record",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/B1", enc(key, "[client]")},
        {"DIRFILE", enc(key, good_lines(5))}},
       "C1/B1: record text of 8 bytes is not padded"},
      {"undescribed entry",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/SMR/A3", enc(key, "x")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(5))}},
       "C1/SMR/A3: in the archive but not in the directory"},
      {"client record between a live entry and its counterpart",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/B1", enc(key, record)},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"DIRFILE", enc(key, line("C1/SMR/A1", live, 5) + "\n" + line("C1/B1", rec, record.size()) + "\n" +
                                 "C1/SMR/A2,5,5,1700000000,0," + std::string(123, 'Z') + "dummy")}},
       "C1/SMR/A1: live entry without its counterpart"},
      {"client record after the second pair",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/SMR/A3", enc(key, "hello")},
        {"C1/SMR/A4", enc(dkey, "hello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE",
         enc(key, line("C1/SMR/A1", live, 5) + "\nC1/SMR/A2,5,5,1700000000,0," + std::string(123, 'Z') +
                      "dummy\n" + line("C1/SMR/A3", live, 5) + "\nC1/SMR/A4,5,5,1700000000,0," +
                      std::string(123, 'Z') + "dummy\n" + line("C1/B1", rec, record.size()))}},
       "C1/B1: the client record does not follow the first pair"},
      {"sham client record before the client record",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(key, "sham!")},
        {"C1/B2", enc(key, record)},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, line("C1/SMR/A1", live, 5) + "\n" + line("C1/SMR/A2", G + "/SMR/x", 5, 18) +
                                 "\n" + line("C1/B2", G + "/client.", record.size(), 18) + "\n" +
                                 line("C1/B1", rec, record.size()))}},
       "C1/B2: the sham client record does not follow the client record"},
      {"empty entries",
       {{"C1/SMR/A1", ""},
        {"C1/SMR/A2", ""},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(0))}},
       "C1/SMR/A1: an empty file"},
      {"wrong key",
       {{"C1/SMR/A1", enc("OTHERq7x!", "hello")}, {"DIRFILE", enc("OTHERq7x!", good_lines(5))}},
       "the key does not open this archive: wrong study name or key suffix"},
      {"directory cut at a block boundary",
       {{"C1/SMR/A1", enc(key, "hello")},
        {"C1/SMR/A2", enc(dkey, "hello")},
        {"C1/B1", enc(key, record)},
        {"DIRFILE", enc(key, good_lines(5)).substr(0, 200)}},
       "is cut or malformed"},
      {"no directory", {{"C1/SMR/A1", enc(key, "hello")}}, "the archive has no directory"},
      {"directory too large", {{"DIRFILE", std::string(kDirectoryLimit + 8, 'x')}}, "more than the 16777216"},
  };
  for (const Case& c : cases) {
    write_zip(zip, c.entries);
    std::string error;
    auto a = SealedArchive::open(zip, error);
    // Opening succeeds in all these cases, even without a directory; the defects are for
    // verify_archive to report.
    ASSERT_TRUE(a) << error;
    auto problems = verify_archive(*a, key);
    // A sound archive must give an empty list. For a defect it is enough that the expected problem
    // is among those reported, as one defect can lead to more than one.
    if (!c.expected) {
      EXPECT_EQ(problems, std::vector<std::string>{}) << c.defect;
    } else {
      EXPECT_TRUE(mentions(problems, c.expected)) << c.defect << ": " << ::testing::PrintToString(problems);
    }
  }
  // The format is shared by the whole program, and the tests outside this suite count on 2.
  g_format = 2;
}

// The entries are deciphered ahead on worker threads; the problems still come
// in line order.
TEST(Reader, VerifyReportsProblemsInLineOrder) {
  const std::string key = tt::key_of("Foo"), dkey = decoy_key(key);
  const std::string live = "C1\\SMR\\C1000001.RAW", rec = "C1/client.";
  const std::string record = "[client]\nclientid=C1\n";
  const std::string decoy_tail = std::string(123, 'Z') + "dummy";
  tt::TempDrives drives;
  const auto zip = drives.root() / "order.zip";
  // Two defects at once: the decoy of A1 differs and A3 has two lines. Only the second may be
  // reported.
  write_zip(zip, {{"C1/SMR/A1", enc(key, "hello")},
                  {"C1/SMR/A2", enc(dkey, "jello")},
                  {"C1/B1", enc(key, record)},
                  {"C1/SMR/A3", enc(key, "hello")},
                  {"C1/SMR/A5", enc(dkey, "hello")},
                  {"DIRFILE",
                   enc(key, line("C1/SMR/A1", live, 5) + "\nC1/SMR/A2,5,5,1700000000,0," + decoy_tail + "\n" +
                                line("C1/B1", rec, record.size()) + "\n" + line("C1/SMR/A3", live, 5) + "\n" +
                                line("C1/SMR/A3", live, 5) + "\nC1/SMR/A5,5,5,1700000000,0," + decoy_tail)}});
  std::string error;
  auto a = SealedArchive::open(zip, error);
  ASSERT_TRUE(a) << error;
  // A directory that describes an entry twice is refused whole.
  EXPECT_EQ(verify_archive(*a, key), std::vector<std::string>{"C1/SMR/A3: described twice"});
  // Now each entry has one line. The decoy still differs, and A4 follows directly on the client
  // record, where a live entry numbered 3 should come.
  write_zip(zip, {{"C1/SMR/A1", enc(key, "hello")},
                  {"C1/SMR/A2", enc(dkey, "jello")},
                  {"C1/B1", enc(key, record)},
                  {"C1/SMR/A4", enc(dkey, "hello")},
                  {"DIRFILE", enc(key, line("C1/SMR/A1", live, 5) + "\nC1/SMR/A2,5,5,1700000000,0," +
                                           decoy_tail + "\n" + line("C1/B1", rec, record.size()) +
                                           "\nC1/SMR/A4,5,5,1700000000,0," + decoy_tail)}});
  a = SealedArchive::open(zip, error);
  ASSERT_TRUE(a) << error;
  // Comparing the whole list checks the order and that nothing else is reported. The last line of
  // the directory causes two problems, the number first and then the missing live entry.
  EXPECT_EQ(verify_archive(*a, key), (std::vector<std::string>{
                                         "C1/SMR/A2: decoy does not match C1/SMR/A1",
                                         "C1/SMR/A4: sequence number 4, expected 3",
                                         "C1/SMR/A4: counterpart without a live entry before it",
                                     }));
}

TEST(Reader, ExtractWritesOriginalNamesAndRefusesNamesLeavingTheFolder) {
  ExportTree tree;
  auto client = tree.add_client("C1");
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
  const std::string b = tree.add_file("C1", "AT", "C1000002.RAW", "second");
  // The sham client's file for the first session. The second session gets none.
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", "sham bytes");
  // The archive comes from the exporter itself, so this half of the test covers the way from the
  // client's files into an archive and back.
  auto r = do_lst(tt::marked({a, b}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  std::string error;
  auto arc = SealedArchive::open(tree.host(r.archive), error);
  ASSERT_TRUE(arc) << error;
  const auto out = tree.drives.root() / "out";
  EXPECT_EQ(extract_archive(*arc, tt::key_of("Foo"), out), std::vector<std::string>{});
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(slurp(out / "C1/SMR/C1000001.RAW"), "live bytes");
  EXPECT_EQ(slurp(out / "C1/AT/C1000002.RAW"), "second");
  EXPECT_EQ(slurp(out / G / "SMR" / (G + "000001.RAW")), "sham bytes");
  // The exact comparison also shows that the padding of the record text is not written out.
  EXPECT_EQ(slurp(out / "C1/client"), "[client]\nclientid=C1\nxguid=" + G + "\nfullname=Ann Lee\n");
  EXPECT_EQ(slurp(out / G / "client"),
            "[client]\nclientid=" + G + "\nxguid=" + G + "\nfullname=Somebody Else Entirely\n");
  // A second extraction replaces nothing.
  EXPECT_FALSE(extract_archive(*arc, tt::key_of("Foo"), out).empty());

  const std::string key = tt::key_of("Foo");
  const auto evil = tree.drives.root() / "evil.zip";
  // Climbing out at once, climbing out after a harmless start, an absolute path, a drive letter,
  // and backslashes as separators.
  for (const std::string name :
       {"../escape", "C1/../../escape", "/abs/escape", "c:/escape", "C1\\..\\..\\escape"}) {
    // Enciphered and sealed with the right key, so that neither the tag nor the cipher turns the
    // archive down before its names are looked at.
    write_zip(evil, {{"C1/SMR/A1", enc(key, "x")}, {"DIRFILE", enc(key, line("C1/SMR/A1", name, 1))}});
    auto e = SealedArchive::open(evil, error);
    ASSERT_TRUE(e) << error;
    // Two levels below the root, so that a file that got out would land where the test can look:
    // from x/y both "../escape" and "C1/../../escape" lead to x/escape.
    const auto dir = tree.drives.root() / "x" / "y";
    auto problems = extract_archive(*e, key, dir);
    // The archive has other faults too, such as a live entry without a counterpart, so the list is
    // searched and not compared.
    EXPECT_TRUE(mentions(problems, "refused")) << name;
    EXPECT_FALSE(std::filesystem::exists(tree.drives.root() / "x" / "escape"));
    EXPECT_FALSE(std::filesystem::exists(tree.drives.root() / "escape"));
  }
}

namespace {

std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, closed at the end of the statement, so the file is complete when the
// function returns.
void spill_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Zip fields are little-endian. Without the casts a byte from 0x80 up would be negative where char
// is signed and spoil the sum. The caller makes sure that at + 1 is within the string.
std::uint32_t u16_at(const std::string& b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

// Where the stored bytes of entry `name` start in the zip `b`: after its local
// header, whose name field holds the name.
std::size_t data_offset(const std::string& b, const std::string& name) {
  const std::string signature("PK\3\4", 4);
  // The four signature bytes can also turn up by chance inside stored data. The search therefore
  // goes on one byte further each time, and only a matching name settles it.
  for (std::size_t at = b.find(signature); at != std::string::npos; at = b.find(signature, at + 1)) {
    // The fixed part of a local header has 30 bytes, with the name length at 26 and the length of
    // the extra field at 28. With the header at 0, the name "C1/SMR/A1" and no extra field, the
    // data starts at 39.
    if (at + 30 > b.size()) break;
    const std::size_t name_length = u16_at(b, at + 26);
    if (b.compare(at + 30, name_length, name) == 0 && name_length == name.size())
      return at + 30 + name_length + u16_at(b, at + 28);
  }
  // Callers must test for this before they use the result as an offset.
  return std::string::npos;
}

// Overwrites a 32-bit field of every header of entry `name`: the local header
// (at `local` after its signature) and the central one (at `central`).
void patch_size(std::string& b, const std::string& name, std::size_t local, std::size_t central,
                std::uint32_t value) {
  // The two kinds of header differ in layout: the name starts at 30 in the local one and at 46 in
  // the central one. Both have to be changed, or the archive would contradict itself.
  for (const auto& [signature, field, before_name] :
       {std::tuple{std::string("PK\3\4", 4), local, std::size_t{30}},
        std::tuple{std::string("PK\1\2", 4), central, std::size_t{46}}}) {
    for (std::size_t at = b.find(signature); at != std::string::npos; at = b.find(signature, at + 1)) {
      // The third signature byte tells the two apart; the name length is at 26 in the local header
      // and at 28 in the central one.
      const std::size_t length_at = signature[2] == '\3' ? 26 : 28;
      // The bounds test comes first, so the reads after it stay inside the string. A signature
      // found by chance, or another entry's header, is passed over.
      if (at + before_name + name.size() > b.size() || u16_at(b, at + length_at) != name.size() ||
          b.compare(at + before_name, name.size(), name) != 0)
        continue;
      // Lowest byte first: 3 GiB, 0xC0000000, is written as 00 00 00 C0.
      for (int i = 0; i < 4; ++i) b[at + field + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
  }
}

}  // namespace

// One bit flipped in the stored bytes of any entry is found by verify and
// extract, naming the entry; extract writes no damaged file. The same whether
// the archive is read whole into memory (a small one) or from the file.
class FlippedBit : public ::testing::TestWithParam<std::uint64_t> {};
// The value is the size up to which open reads an archive whole. With 0 the same archive is read
// from the file instead.
INSTANTIATE_TEST_SUITE_P(Reader, FlippedBit, ::testing::Values(SealedArchive::kReadWholeUpTo, 0),
                         [](const auto& info) { return info.param ? "ReadWhole" : "ReadFromTheFile"; });

TEST_P(FlippedBit, InAnyEntryIsFound) {
  ExportTree tree;
  auto client = tree.add_client("C1");
  std::string session(64 * 1024, '\0');
  // Varied bytes, so that the large entry is not one long run of the same value.
  for (std::size_t i = 0; i < session.size(); ++i) session[i] = static_cast<char>((i * 7919) >> 3);
  const std::string live = tree.add_file("C1", "SMR", "C1000001.RAW", session);
  // A shorter sham file than the live one: a sham counterpart need not have the live file's size.
  tree.put(tree.data() + "/" + G + "/SMR/" + G + "000001.RAW", session.substr(0, 50000));
  // No sham file exists for this session, so its counterpart in the archive is a decoy, the entry
  // A4 below.
  const std::string alone = tree.add_file("C1", "AT", "C1000002.RAW", "a session without a sham twin");
  // Not among the marked files, yet it travels in the archive as a plain copy under its own name.
  tree.add_file("C1", "SMR", "notes.txt", std::string(3000, 'n') + "notes");
  auto r = do_lst(tt::marked({live, alone}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const auto good = tree.host(r.archive);
  // The sound bytes stay in memory, and each case damages a copy of its own, so no damage carries
  // over to the next.
  const std::string bytes = slurp_file(good);
  const std::string key = tt::key_of("Foo");
  {
    std::string error;
    auto a = SealedArchive::open(good, error);
    ASSERT_TRUE(a) << error;
    // The archive must be sound before the flip, or the problems found later would prove nothing.
    ASSERT_EQ(verify_archive(*a, key), std::vector<std::string>{});
  }
  struct Case {
    const char* what;
    std::string entry;
    // For the directory this is the client's whole folder: without a readable directory there are
    // no names to extract to.
    std::filesystem::path not_written;  // what extract must not write (empty: the entry is not extracted)
  };
  const Case cases[] = {
      {"live entry", "C1/SMR/A1", "C1/SMR/C1000001.RAW"},
      {"sham counterpart", "C1/SMR/A2", std::filesystem::path(G) / "SMR" / (G + "000001.RAW")},
      {"decoy counterpart", "C1/AT/A4", {}},
      {"client record", "C1/B1", "C1/client"},
      {"directory", "DIRFILE", "C1"},
      {"plain copy", "C1/SMR/notes.txt", {}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::uint64_t stored = 0;
    {
      // Only the stored size is needed from libzip here; the offset of the data is found by
      // data_offset.
      zip_t* z = zip_open(good.string().c_str(), ZIP_RDONLY, nullptr);
      ASSERT_NE(z, nullptr);
      zip_stat_t st;
      ASSERT_EQ(zip_stat(z, c.entry.c_str(), 0, &st), 0) << c.what;
      stored = st.comp_size;
      zip_discard(z);
    }
    const std::size_t start = data_offset(bytes, c.entry);
    ASSERT_NE(start, std::string::npos) << c.what;
    // Past the stored block's 5-byte head, 40,000 bytes in where the entry is that long.
    const std::size_t at = start + std::min<std::uint64_t>(40000, 5 + (stored - 5) / 2);
    std::string damaged = bytes;
    // Flips one bit and leaves the length alone, so sizes and offsets in the headers still fit and
    // only the content is wrong.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    const auto zip = tree.drives.root() / "damaged.zip";
    spill_file(zip, damaged);
    const auto out = tree.drives.root() / "out";
    // Clears what the case before extracted; otherwise the checks for files that must not exist
    // would see old ones.
    std::filesystem::remove_all(out);
    {
      // The tag finds it first, and nothing is extracted.
      auto a = SealedArchive::open(zip, error, GetParam());
      ASSERT_TRUE(a) << error;
      // One problem and no more: while the tag does not match, no single entry is named.
      EXPECT_EQ(verify_archive(*a, key), std::vector<std::string>{std::string(kChangedOrWrongKey)}) << c.what;
      EXPECT_EQ(extract_archive(*a, key, out), std::vector<std::string>{std::string(kChangedOrWrongKey)});
      EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
    }
    // Behind the tag (sealed again, as only a holder of the key can), each
    // entry's own checksum still finds the damage.
    ASSERT_TRUE(tt::reseal(zip, key));
    // Opened afresh, as the file has a new seal. The first reader went out of scope before the
    // file was sealed again.
    auto a = SealedArchive::open(zip, error, GetParam());
    ASSERT_TRUE(a) << error;
    const auto problems = verify_archive(*a, key);
    EXPECT_TRUE(mentions(problems, c.entry + ": damaged"))
        << c.what << ": " << ::testing::PrintToString(problems);

    const auto extracted = extract_archive(*a, key, out);
    // Decoys and plain copies are not extracted, so extract has nothing to say about them; verify
    // above has already named them.
    if (!c.not_written.empty()) {
      EXPECT_TRUE(mentions(extracted, c.entry + ": damaged"))
          << c.what << ": " << ::testing::PrintToString(extracted);
      // Looked for under the final name; the loop below looks for work files that were left
      // behind.
      EXPECT_FALSE(std::filesystem::exists(out / c.not_written)) << c.what;
    }
    // Nothing but finished files is left: no work files.
    if (!std::filesystem::exists(out)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
      EXPECT_EQ(e.path().string().find(".part"), std::string::npos) << e.path();
    }
  }
}

// An entry whose zip directory declares more than the cipher takes in one call
// is refused before a byte of it is read, with that reason.
TEST(Reader, SizesPastTheCipherLimitAreRefusedUnread) {
  const std::string key = tt::key_of("Foo"), dkey = decoy_key(key);
  const std::string live = "C1\\SMR\\C1000001.RAW", rec = "C1/client.";
  const std::string record = "[client]\nclientid=C1\n";
  // Unsigned, because 3,221,225,472 does not fit a signed 32-bit integer but does fit the zip's
  // 32-bit size field.
  constexpr std::uint32_t kThreeGiB = 3u << 30;
  tt::TempDrives drives;
  const auto zip = drives.root() / "big.zip";
  // The directory already states 3 GiB for the live file and its decoy, so once the headers are
  // patched both places agree and a mere mismatch of sizes cannot be the reason for the refusal.
  write_zip(zip,
            {{"C1/SMR/A1", enc(key, "hello")},
             {"C1/SMR/A2", enc(dkey, "hello")},
             {"C1/B1", enc(key, record)},
             {"DIRFILE", enc(key, line("C1/SMR/A1", live, kThreeGiB) + "\nC1/SMR/A2,5," +
                                      std::to_string(kThreeGiB) + ",1700000000,0," + std::string(123, 'Z') +
                                      "dummy\n" + line("C1/B1", rec, record.size()))}});
  std::string bytes = slurp_file(zip);
  // The uncompressed size is at 22 in the local header and at 24 in the central one. The
  // compressed size keeps its true, small value.
  for (const std::string entry : {"C1/SMR/A1", "C1/SMR/A2"}) patch_size(bytes, entry, 22, 24, kThreeGiB);
  spill_file(zip, bytes);
  // The headers were changed after sealing, so a new seal is needed to get past the tag to the
  // check of sizes.
  ASSERT_TRUE(tt::reseal(zip, key));
  std::string error;
  auto a = SealedArchive::open(zip, error);
  ASSERT_TRUE(a) << error;
  // No deflate stream gives 3 GiB from a few bytes: the layout is refused.
  const auto problems = verify_archive(*a, key);
  // The number in the message is the patched size, which shows that it was taken from the
  // declaration and not from what the entry holds.
  EXPECT_TRUE(mentions(problems, "C1/SMR/A1: declares 3221225472 bytes from"))
      << ::testing::PrintToString(problems);
  const auto extracted = extract_archive(*a, key, drives.root() / "out");
  EXPECT_TRUE(mentions(extracted, "more than inflating can give")) << ::testing::PrintToString(extracted);
  // The refusal comes before the output folder is made.
  EXPECT_FALSE(std::filesystem::exists(drives.root() / "out"));
}

// The readers read each entry into a buffer an earlier entry used: whatever
// it held and however large it is, the entry comes out as stored.
TEST(Reader, AnEntryReadIntoAUsedBufferIsExactlyItsBytes) {
  const std::string key = tt::key_of("Foo");
  // Bytes that do not compress, as enciphered bytes.
  std::string large(200000, '\0');
  // A fixed start value gives the same bytes in each run. The top byte of the generator is used,
  // as its low bits repeat after few steps.
  std::uint32_t x = 12345;
  for (char& c : large) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  tt::TempDrives drives;
  const auto zip = drives.root() / "t.zip";
  // The entries are not enciphered: read hands back the stored bytes as they are and leaves
  // deciphering to its callers.
  write_zip(zip, {{"C1/SMR/A1", "tiny"}, {"C1/SMR/A2", large}, {"C1/SMR/A3", ""}});
  std::string error;
  auto a = SealedArchive::open(zip, error);
  ASSERT_TRUE(a) << error;
  const std::pair<const char*, std::string> entries[] = {
      {"C1/SMR/A1", "tiny"}, {"C1/SMR/A2", large}, {"C1/SMR/A3", ""}};
  // No buffer, one smaller than "tiny", and one larger than the largest entry: the buffer has to
  // grow in some rounds and shrink in others.
  for (const std::size_t used : {std::size_t{0}, std::size_t{3}, std::size_t{300000}}) {
    for (const auto& [name, stored] : entries) {
      // Filled with 0xee, so that a byte left over from the buffer would show in the comparison. A
      // new one is made for each read because read takes it over.
      platform::Bytes storage(used, 0xee);
      auto got = a->read(name, 1u << 20, error, std::move(storage));
      ASSERT_TRUE(got) << name << ": " << error;
      // The comparison covers the length too, so the empty entry must come out empty even from a
      // buffer of 300,000 bytes.
      EXPECT_EQ(std::string(got->begin(), got->end()), stored) << name << " read into " << used << " bytes";
    }
  }
  // A limit still holds, whatever the buffer.
  EXPECT_FALSE(a->read("C1/SMR/A2", 1000, error, platform::Bytes(300000)));
  EXPECT_NE(error.find("more than the 1000 allowed"), std::string::npos) << error;
}
