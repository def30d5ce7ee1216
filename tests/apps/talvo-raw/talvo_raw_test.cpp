// Runs the talvo-raw program as a user would.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "analysis/edf_export.h"
#include "formats/raw/channels.h"
#include "formats/raw/pseudo.h"
#include "platform/library.h"
#include "samples/raw_builder.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

namespace {

// What EdfBytesAreTheSameOnEverySystem's recording gives (from the Linux build).
constexpr std::uint64_t kGoldenSize = 5520;
constexpr std::uint64_t kGoldenDigest = 0x32cf8c1bd29690c9;
// What EdfBytesAtTheLimitsAreTheSameOnEverySystem's recording gives.
constexpr std::uint64_t kLimitsSize = 6382;
constexpr std::uint64_t kLimitsDigest = 0x077e466183c08a2c;
// And its recording whose time stamps leave gaps (EDF+D).
constexpr std::uint64_t kGapsSize = 7248;
constexpr std::uint64_t kGapsDigest = 0xa0ab33886a04f0fa;

// talvo-raw beside this test program ("talvo-raw.exe" on Windows), standard
// error joined to standard output.
const talvo::testing::SuiteProgram talvo_raw("talvo-raw");

class TalvoRaw : public ::testing::Test {
 protected:
  TalvoRaw() {
    empty_ = (drives_.drive('c') / "empty").string();
    std::filesystem::create_directories(empty_);
  }
  std::string folder() const { return " --folder \"" + empty_ + "\" "; }
  talvo::testing::TempDrives drives_;
  std::string empty_;
};

TEST_F(TalvoRaw, PseudoFileDumpsAndReadsBack) {
  talvo::testing::CommandResult w =
      talvo_raw.run("pseudo c:/p3.raw --rate 128 --channels 3 --seconds 2 --comment \"made by a test\"");
  ASSERT_EQ(w.status, 0) << w.out;

  talvo::testing::CommandResult d = talvo_raw.run(folder() + "c:/p3.raw");
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_NE(d.out.find("clockrate=128"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("numberofchannels=4"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("[256, 128, (0, 0, 'made by a test')"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("channel 3: "), std::string::npos) << d.out;

  const auto want = talvo::raw::test_signals(128, 3, 2);
  auto fd = talvo::raw::RawFile::open("c:/p3.raw");
  ASSERT_TRUE(fd);
  for (unsigned k = 0; k < 4; ++k) {
    auto v = talvo::raw::rawreadvalues(*fd, k);
    ASSERT_TRUE(v.ok()) << k;
    const auto& w_k = want[k < 3 ? k : 2];  // the fourth repeats the third
    ASSERT_EQ(v.values.size(), w_k.size());
    for (std::size_t i = 0; i < w_k.size(); ++i)
      ASSERT_NEAR(v.values[i], w_k[i], talvo::raw::DUMMYSCALEFACTOR) << k << " " << i;
  }
}

TEST_F(TalvoRaw, ListsFolderThenDumpsFirstFile) {
  talvo::samples::RawFilePlan s;
  s.channels.resize(1);
  s.channels[0].blocks = {talvo::samples::sample_block({1, 2, 3})};
  s.control = {{{talvo::samples::site_entry(0, 0, "C3-A1"), talvo::samples::event_entry(17, 40)}}};
  talvo::samples::build_raw(s).write(drives_.drive('c') / "client" / "SMR" / "a.raw");
  talvo::testing::CommandResult r = talvo_raw.run("--folder c:/client");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("file list\nsmr  2014-06-15 12:00 { 0:01}   C3-A1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1\nc:\\client\\SMR\\a.raw\nrawinfo\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n16 4000 0 'C3-A1' 'C3-A1'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("16 f110 40 "), std::string::npos) << r.out;
}

TEST_F(TalvoRaw, ExitStatuses) {
  std::ofstream(drives_.drive('c') / "text.raw") << std::string(400, 'x');
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"--help", 0},
      {"pseudo --help", 0},
      {"partial --help", 0},
      {"pseudo c:/x.raw --channels 2 --seconds 1", 64},
      {"pseudo c:/x.raw --rate 0 --channels 2 --seconds 1", 64},
      {"pseudo c:/x.raw --rate 100 --channels 17 --seconds 1", 64},
      {"pseudo c:/nofolder/deeper/x.raw --rate 100 --channels 2 --seconds 1", 73},
      {"partial c:/n.raw c:/text.raw 5 4", 64},
      {"partial c:/n.raw c:/missing.raw 1 4", 66},
      {"partial c:/n.raw c:/text.raw 1 4", 65},
      {"--no-such-option", 64},
      {folder() + "c:/missing.raw", 66},
      {folder() + "c:/text.raw", 65},
      {"edf --help", 0},
      {"edf c:/text.raw c:/t.edf", 65},
      {"edf c:/missing.raw c:/t.edf", 66},
      {"edf c:/text.raw \"\"", 64},
  };
  for (const auto& c : cases) {
    talvo::testing::CommandResult r = talvo_raw.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    if (c.status != 0) {
      EXPECT_FALSE(r.out.empty()) << c.args;  // a message says why
    }
  }
  EXPECT_FALSE(std::filesystem::exists(drives_.drive('c') / "t.edf"));
}

// A digest of a file's bytes (FNV-1a, 64 bits): enough to tell two outputs
// apart, so that one constant pins the bytes on every system.
std::uint64_t digest(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::uint64_t h = 14695981039346656037ull;
  for (char c; in.get(c);) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// The Linux and the Windows program write the same bytes for the same
// recording (these bytes are EDFlib's but for the physical ranges, which
// EDFlib cuts where we round: the analysis tests compare them).
TEST_F(TalvoRaw, EdfBytesAreTheSameOnEverySystem) {
  talvo::samples::RawFilePlan s;
  s.clockrate = 250;
  s.clientcode = "C 1000";
  s.formatstring = "CCI";
  s.channels.resize(3);
  for (std::size_t k = 0; k < s.channels.size(); ++k) {
    auto& c = s.channels[k];
    c.typecode = 1;
    c.subset = k == 2 ? 5 : 1;
    c.scalefactor = 0.06904 * static_cast<double>(k + 1);
    std::vector<std::int16_t> v(k == 2 ? 110 : 600);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(i * 2654435761u >> 9);
    c.blocks = {talvo::samples::sample_block(v)};
  }
  s.control = {{{talvo::samples::site_entry(0, 0, "C3-A1"), talvo::samples::event_entry(0, 0, "Start \xe9"),
                 talvo::samples::text_entry(talvo::samples::action_word(6, 0, 1), 300, "12.5"),
                 talvo::samples::event_entry(17, 512)}}};
  ASSERT_TRUE(talvo::samples::build_raw(s).write(drives_.drive('c') / "g.raw"));
  talvo::testing::CommandResult e = talvo_raw.run("edf c:/g.raw c:/g.edf");
  ASSERT_EQ(e.status, 0) << e.out;
  const auto out = drives_.drive('c') / "g.edf";
  EXPECT_EQ(std::filesystem::file_size(out), kGoldenSize);
  EXPECT_EQ(digest(out), kGoldenDigest) << std::hex << digest(out);
}

// The same for a recording at the export's limits: cut short inside its
// last block, a control chain that leads out of the file, a comment of 300
// characters and 100 events in one record, a date after 2084, a range that
// 8 characters hold only rounded.
TEST_F(TalvoRaw, EdfBytesAtTheLimitsAreTheSameOnEverySystem) {
  namespace smp = talvo::samples;
  smp::RawFilePlan s;
  s.datecode = 763150;  // 2090-06-07
  s.interleave = true;
  s.channels.resize(2);
  for (std::size_t k = 0; k < s.channels.size(); ++k) {
    auto& c = s.channels[k];
    c.typecode = 1;
    c.scalefactor = k == 0 ? 0.3052 : 0.06904;
    for (int b = 0; b < 3; ++b) {
      std::vector<std::int16_t> v(256);
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int16_t>((i + 7 * b) * 2654435761u >> 9);
      c.blocks.push_back(smp::sample_block(v));
    }
  }
  smp::RawControlBlockPlan first{
      {smp::site_entry(0, 0, "C3-A1"), smp::event_entry(0, 3, std::string(300, 'c'))}};
  for (unsigned i = 0; i < 100; ++i) first.entries.push_back(smp::event_entry(1, 10 + i));
  s.control = {first, {{smp::event_entry(17, 600)}}};
  smp::RawImage img = smp::build_raw(s);
  img.set_u32(img.control[1] + 4, 1u << 30);
  img.truncate(img.bytes.size() - 1);
  ASSERT_TRUE(img.write(drives_.drive('c') / "limits.raw"));
  talvo::testing::CommandResult e = talvo_raw.run("edf c:/limits.raw c:/limits.edf");
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("103 annotations"), std::string::npos) << e.out;
  const auto out = drives_.drive('c') / "limits.edf";
  EXPECT_EQ(std::filesystem::file_size(out), kLimitsSize);
  EXPECT_EQ(digest(out), kLimitsDigest) << std::hex << digest(out);

  // Time stamps (clock ticks at 250 Hz, records of 0.96 s) that leave 2.4 s
  // out inside a record, then 0.2 s (shorter than a record: joined).
  smp::RawFilePlan g;
  g.clockrate = 250;
  g.interleave = true;
  g.channels.resize(2);
  const std::uint32_t stamps[] = {0, 300, 600, 1500, 1800, 2150};
  for (std::size_t k = 0; k < g.channels.size(); ++k) {
    auto& c = g.channels[k];
    c.typecode = 1;
    c.subset = k == 0 ? 1 : 3;
    c.scalefactor = 0.06904;
    for (std::size_t b = 0; b < std::size(stamps); ++b) {
      std::vector<std::int16_t> v(300 / c.subset);
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<std::int16_t>((i + 11 * b + 5 * k) * 2654435761u >> 9);
      c.blocks.push_back(smp::sample_block(v));
      c.blocks.back().timestamp = stamps[b];
    }
  }
  g.control = {{{smp::event_entry(0, 0, "Start"), smp::event_entry(1, 1000), smp::event_entry(17, 1700)}}};
  ASSERT_TRUE(smp::build_raw(g).write(drives_.drive('c') / "gaps.raw"));
  e = talvo_raw.run("edf c:/gaps.raw c:/gaps.edf");
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("a gap of 2.4 s; the records after it stand at their time (EDF+D)"), std::string::npos)
      << e.out;
  const auto gaps = drives_.drive('c') / "gaps.edf";
  EXPECT_EQ(std::filesystem::file_size(gaps), kGapsSize);
  EXPECT_EQ(digest(gaps), kGapsDigest) << std::hex << digest(gaps);
}

// A name that holds a folder, a FIFO or a link is never replaced: status 73,
// a message, and the thing under the name as it was.
TEST_F(TalvoRaw, EdfNeverReplacesWhatIsNotAFile) {
  ASSERT_EQ(talvo_raw.run("pseudo c:/p.raw --rate 128 --channels 2 --seconds 2").status, 0);
  const auto c = drives_.drive('c');
  std::ofstream(c / "kept.txt") << "kept";
  std::filesystem::create_directories(c / "folder.edf");
  std::error_code ec;
  std::filesystem::create_symlink(c / "kept.txt", c / "link.edf", ec);
  talvo::testing::run_shell("mkfifo '" + (c / "fifo.edf").string() + "' 2>&1");  // not on Windows
  for (const char* name : {"folder.edf", "link.edf", "fifo.edf"}) {
    const auto target = c / name;
    if (!std::filesystem::exists(std::filesystem::symlink_status(target))) {
      std::cout << name << ": cannot be made here, passed over\n";
      continue;
    }
    const auto kind = std::filesystem::symlink_status(target).type();
    talvo::testing::CommandResult e = talvo_raw.run(std::string("edf c:/p.raw c:/") + name);
    EXPECT_EQ(e.status, 73) << name << "\n" << e.out;
    EXPECT_NE(e.out.find("not a regular file"), std::string::npos) << e.out;
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), kind) << name;
  }
  std::ifstream in(c / "kept.txt");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept");
}

TEST_F(TalvoRaw, EdfOfAPseudoFile) {
  ASSERT_EQ(talvo_raw.run("pseudo c:/p.raw --rate 128 --channels 2 --seconds 2 --comment note").status, 0);
  talvo::testing::CommandResult e = talvo_raw.run("edf c:/p.raw c:/p.edf");
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("2 signals, 1 annotations"), std::string::npos) << e.out;
  EXPECT_TRUE(std::filesystem::exists(drives_.drive('c') / "p.edf"));
  // A folder that does not exist: nothing can be written.
  EXPECT_EQ(talvo_raw.run("edf c:/p.raw c:/no/such/p.edf").status, 73);
}

}  // namespace
