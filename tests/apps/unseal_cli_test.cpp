// talvo-unseal as a program: keys from the install settings or the options,
// exit statuses, and what list prints.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/edf_export.h"
#include "archive_attacks.h"
#include "export_fixture.h"
#include "platform/library.h"
#include "platform/processes.h"
#include "platform/work_names.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"
#include "support/sealed_zip.h"

using namespace talvo::study;
namespace tt = talvo::testing;

namespace {

// talvo-unseal beside this test program ("talvo-unseal.exe" on Windows).
const tt::SuiteProgram unseal("talvo-unseal");

}  // namespace

// Runs the built program on an archive that do_lst has just written, so the exporter and the
// reader have to agree on the key, the entry names and the directory.
TEST(UnsealCli, ListsVerifiesAndExtractsWithEitherKeySource) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1", tt::kGuid, false);
  const std::string a = tree.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
  // The archive is the input of each run below, so the test stops here if the export fails.
  // r.archive is a suite path, which tree.host turns into a path of this system for the command
  // line.
  auto r = do_lst(tt::marked({a}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const std::string zip = tree.host(r.archive).string();

  // No key options are given, so the key comes from the settings of the install tree.
  auto ran = unseal.run("list " + zip);
  ASSERT_EQ(ran.status, 0) << ran.out;
  // A tab separates the columns. The size 10 is the length of "live bytes", and the original path
  // keeps its backslashes while the entry name has slashes.
  EXPECT_NE(ran.out.find("C1/SMR/A1\tlive\tC1\\SMR\\C1000001.RAW\t10\t2023-11-14 22:15:00\t0\n"),
            std::string::npos)
      << ran.out;
  // The decoy has the same size as the live file, 10, but a dash where the original path would
  // stand.
  EXPECT_NE(ran.out.find("C1/SMR/A2\tdecoy\t-\t10\t"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("C1/B1\tclient\tC1/client.\t"), std::string::npos) << ran.out;

  ran = unseal.run("verify " + zip);
  EXPECT_EQ(ran.status, 0) << ran.out;

  // The key from options: a key file holding the suffix.
  tree.put("c:/key.txt", std::string(tt::kSuffix) + "\r\n");
  // The key file ends in a carriage return and a newline, which must not become part of the
  // suffix: the next run would otherwise derive another key and fail.
  const std::string key_file = tree.host("c:/key.txt").string();
  ran = unseal.run("verify --study Foo --key-file " + key_file + " " + zip);
  EXPECT_EQ(ran.status, 0) << ran.out;
  // The suffix is the same and the study name differs, so the name is part of the key. A key that
  // does not fit ends with status 1, apart from the 64 of a usage error.
  ran = unseal.run("verify --study Bar --key-file " + key_file + " " + zip);
  EXPECT_EQ(ran.status, 1) << ran.out;

  const auto dir = tree.drives.root() / "out";
  ran = unseal.run("extract " + zip + " " + dir.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  // Extraction puts the file back under its client and type folders with its original name, not
  // under the entry name C1/SMR/A1.
  EXPECT_TRUE(std::filesystem::exists(dir / "C1/SMR/C1000001.RAW"));

  // Usage errors, a missing archive, and no valid suffix anywhere.
  EXPECT_EQ(unseal.run("list").status, 64);
  // A study without a key file is half a key, and it is refused as a usage error instead of
  // falling back to the install settings.
  EXPECT_EQ(unseal.run("verify --study Foo " + zip).status, 64);
  EXPECT_EQ(unseal.run("list " + zip + ".none").status, 2);
  // This overwrites the suffix setting, so it has to come after the runs that take their key from
  // the settings. The archive is unchanged, and status 4 therefore speaks of the key setting and
  // not of the archive.
  tree.put("c:/Talvo/BIN/Settings/studykey.nin", "KeySuffix = NOLOWER\n");
  ran = unseal.run("list " + zip);
  EXPECT_EQ(ran.status, 4);
  EXPECT_NE(ran.out.find("Export key suffix setting missing or invalid: c:/Talvo/BIN/Settings/studykey.nin"),
            std::string::npos)
      << ran.out;
}

// One good recording, one summary of the same base name and one RAW file with plain text inside go
// through a single run, which shows that a file that fails to convert does not hold back the
// others.
TEST(UnsealCli, ExtractWithConvertWritesEdfAndTablesBesideTheOriginals) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1", tt::kGuid, false);
  talvo::samples::RawFilePlan raw;
  raw.channels.resize(2);
  // Both channels get one block of the same four samples, which is enough for a RAW file that
  // converts.
  for (auto& c : raw.channels) c.blocks = {talvo::samples::sample_block({1, 2, 3, 4})};
  talvo::samples::SumBuilder sum;
  sum.data(0, 5);
  const auto sum_bytes = sum.bytes();
  const std::vector<std::string> files = {
      tree.add_file("C1", "SMR", "C1000001.RAW", talvo::samples::build_raw(raw).str()),
      tree.add_file("C1", "SMR", "C1000001.SUM", std::string(sum_bytes.begin(), sum_bytes.end())),
      tree.add_file("C1", "SMR", "C1000002.RAW", "not a recording")};
  auto r = do_lst(tt::marked(files), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;

  const auto dir = tree.drives.root() / "out";
  const auto ran = unseal.run("extract --convert " + tree.host(r.archive).string() + " " + dir.string());
  // The program prints paths with the separator of the platform, so the expected text is put
  // together with it and the test holds on Windows too.
  const std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string raw2 = "C1" + sep + "SMR" + sep + "C1000002.RAW";
  // The count reaches 3/3 although the third file cannot be converted: progress counts files
  // handled, not files converted.
  EXPECT_NE(ran.out.find("3/3 " + raw2), std::string::npos) << ran.out;
  // The extracted originals stay beside what the conversion makes from them, and C1000002.RAW is
  // extracted although it cannot be converted.
  for (const char* name : {"C1000001.RAW", "C1000001.SUM", "C1000002.RAW", "C1000001_series.tsv",
                           "C1000001_events.tsv", "C1000001.json"})
    EXPECT_TRUE(std::filesystem::exists(dir / "C1/SMR" / name)) << name;
  // A failed conversion must leave no EDF file under the name, since a later reader could take it
  // for a recording.
  EXPECT_FALSE(std::filesystem::exists(dir / "C1/SMR/C1000002.edf"));
  EXPECT_EQ(ran.status, 1) << ran.out;  // the file that is no recording
  EXPECT_NE(ran.out.find(raw2 + ": no EDF file: not a RAW file"), std::string::npos) << ran.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "C1/SMR/C1000001.edf"));
}

TEST(UnsealCli, BidsBuildsOneDatasetAndNamesWhatItCouldNotAdd) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1", tt::kGuid, false);
  talvo::samples::RawFilePlan raw = talvo::samples::realistic_raw(2, 256, 2, 1);
  talvo::samples::SumHeaderPlan head;  // recorded with the RAW file: one session
  head.datecode = raw.datecode;
  // The date is the same and the time code only 5 later, near enough for the summary to join the
  // session of the recording. The message below therefore counts 1 session for 2 files.
  head.timecode = raw.timecode + 5;
  talvo::samples::SumBuilder sum(head);
  sum.data(0, 5);
  const auto sum_bytes = sum.bytes();
  const std::vector<std::string> files = {
      tree.add_file("C1", "SMR", "C1000001.RAW", talvo::samples::build_raw(raw).str()),
      tree.add_file("C1", "SMR", "C1000002.SUM", std::string(sum_bytes.begin(), sum_bytes.end()))};
  auto r = do_lst(tt::marked(files), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const std::string zip = tree.host(r.archive).string();
  // The name looks like that of an export and the content is no zip, so the refusal has to come
  // from reading the file.
  const std::string junk = tree.drives.write("junk_sece.zip", "no archive").string();
  const std::string dir = (tree.drives.root() / "dataset").string();

  auto ran = unseal.run("bids " + zip + " --out " + dir);
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find(zip + ": sub-C1, 1 sessions and 2 files added"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("2/2 files, about "), std::string::npos) << ran.out;
  // The names in the dataset are built from the client code, the session number and the file type:
  // C1 and SMR give sub-C1, ses-1 and task-SMR.
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dir) /
                                      "sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.edf"));

  // The first archive is in the dataset already, so adding it again adds 0 sessions and 0 files
  // and is no error. Status 1 comes from the junk file, which does not keep the good archive from
  // being handled.
  ran = unseal.run("bids " + zip + " " + junk + " --out " + dir);
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find(zip + ": sub-C1, 0 sessions and 0 files added"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find(junk + ": not added"), std::string::npos) << ran.out;
  // A line frequency the dataset's sidecars do not give is refused, saying what they give.
  ran = unseal.run("bids " + zip + " --out " + dir + " --line-freq 50");
  // The first run gave no --line-freq, so its sidecars say n/a. Taking 50 now would leave one
  // dataset with two different statements about the line frequency.
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("give PowerLineFrequency n/a: --line-freq 50 would mix two"), std::string::npos)
      << ran.out;
  // Another run holds the dataset (this process, which runs): --no-wait stops.
  std::ofstream(std::filesystem::path(dir) / ".lock", std::ios::binary)
      << "process\t" << talvo::platform::process_id() << "\nhost\t" << talvo::platform::host_name()
      << "\nstart\t2026-01-01T00:00:00Z\n";
  // The lock names this test's own process and host, so its holder is plainly alive and the lock
  // cannot pass for one left behind by a run that ended.
  ran = unseal.run("bids " + zip + " --out " + dir + " --no-wait");
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("is being written by process " + std::to_string(talvo::platform::process_id())),
            std::string::npos)
      << ran.out;
  // The lock has to go before the next run, because the process it names lives until the tests
  // end.
  std::filesystem::remove(std::filesystem::path(dir) / ".lock");
  // --subjects: refused into this dataset of code names; a dataset of its own
  // gets sub-001, and the map beside it.
  const std::string map = (tree.drives.root() / "subjects.tsv").string();
  // The dataset already holds sub-C1. Numbered subjects beside it would mix two ways of naming, so
  // the run is refused and the map is left for the next run to make.
  ran = unseal.run("bids " + zip + " --out " + dir + " --subjects " + map);
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("was made without --subjects"), std::string::npos) << ran.out;
  const std::string shared = (tree.drives.root() / "shared").string();
  // With a map, the client code C1 becomes sub-001 in the dataset, and the run creates the map
  // file, which lies outside the dataset folder.
  ran = unseal.run("bids " + zip + " --out " + shared + " --subjects " + map);
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find(zip + ": sub-001, 1 sessions and 2 files added"), std::string::npos) << ran.out;
  EXPECT_TRUE(std::filesystem::exists(map));
  EXPECT_EQ(unseal.run("bids " + zip).status, 64);  // no --out
  // A frequency below zero is caught as a usage error with status 64, unlike the 50 above, which
  // is a proper value that does not fit the dataset and gives 1.
  EXPECT_EQ(unseal.run("bids " + zip + " --out " + dir + " --line-freq -5").status, 64);
}

TEST(UnsealCli, ReportWritesTheDatasetsReportAndNamesWhatItCouldNotRead) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1", tt::kGuid, false);
  const std::vector<std::string> files = {
      tree.add_file("C1", "SMR", "C1000001.RAW",
                    talvo::samples::build_raw(talvo::samples::realistic_raw(2, 256, 4, 1)).str())};
  auto r = do_lst(tt::marked(files), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  const std::string zip = tree.host(r.archive).string();
  const auto dir = tree.drives.root() / "dataset";
  const auto report = dir / "derivatives" / "talvo-report";

  // bids --report: the dataset, then its report; progress as bids gives it.
  auto ran = unseal.run("bids " + zip + " --out " + dir.string() + " --report");
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("1/1 recordings, about "), std::string::npos) << ran.out;
  // On the first report the one recording has to be read, as no earlier result exists: 1 read, 0
  // kept.
  EXPECT_NE(ran.out.find("report: 1 recordings (1 read, 0 kept), " + (report / "index.html").string()),
            std::string::npos)
      << ran.out;
  EXPECT_TRUE(std::filesystem::exists(report / "sub-C1.html"));
  // Nothing has changed since, so the second report takes over the earlier result: 0 read, 1 kept.
  ran = unseal.run("report " + dir.string());
  EXPECT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("report: 1 recordings (0 read, 1 kept)"), std::string::npos) << ran.out;

  // A recording cut short: named, status 1, the pages still written.
  const auto edf = dir / "sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.edf";
  // Ten bytes less leave the header whole but the data shorter than it promises. The changed file
  // must also be read again and not kept from the run before, or the damage would go unnoticed.
  std::filesystem::resize_file(edf, std::filesystem::file_size(edf) - 10);
  ran = unseal.run("report " + dir.string());
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(
      ran.out.find("sub-C1/ses-1/eeg/sub-C1_ses-1_task-SMR_acq-live_eeg.edf: the file is shorter than its "
                   "header says"),
      std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("1 unreadable"), std::string::npos) << ran.out;

  // Not a dataset, and usage errors.
  ran = unseal.run("report " + (tree.drives.root() / "none").string());
  EXPECT_EQ(ran.status, 1) << ran.out;
  EXPECT_NE(ran.out.find("it has no dataset_description.json"), std::string::npos) << ran.out;
  EXPECT_EQ(unseal.run("report").status, 64);
  // The option --line-freq belongs to bids, and report refuses it as a usage error even though the
  // folder is a good dataset.
  EXPECT_EQ(unseal.run("report " + dir.string() + " --line-freq 50").status, 64);
}

TEST(UnsealCli, ExtractWithConvertConvertsOnlyWhatThisExtractionWrote) {
  tt::ExportTree tree;
  talvo::samples::RawFilePlan raw;
  raw.channels.resize(2);
  for (auto& c : raw.channels) c.blocks = {talvo::samples::sample_block({1, 2, 3, 4})};
  const std::string recording = talvo::samples::build_raw(raw).str();
  std::vector<std::string> archives;
  // Two clients give two archives with the same recording inside, to be extracted one after the
  // other into the same folder.
  for (const char* cid : {"C1", "C2"}) {
    auto client = tree.add_client(cid, tt::kGuid, false);
    const std::string f = tree.add_file(cid, "SMR", std::string(cid) + "000001.RAW", recording);
    auto r = do_lst(tt::marked({f}), client, tree.env, nullptr, tree.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    archives.push_back(tree.host(r.archive).string());
  }
  // The folder already holds a suite tree of its own: a recording, a SUM
  // file, a name near the system's limit and a folder link that loops.
  namespace fs = std::filesystem;
  const auto dir = tree.drives.root() / "out";
  fs::create_directories(dir / "live/SMR");
  talvo::samples::build_raw(raw).write(dir / "live/SMR/L1000001.RAW");
  std::ofstream(dir / "live/SMR/L1000001.SUM") << "not a summary";
  // The name is 242 letters and the 4 of ".RAW". A conversion that walked the whole folder would
  // have to deal with it, and with the loop below.
  std::ofstream(dir / "live/SMR" / (std::string(242, 'n') + ".RAW")) << "x";  // 246 characters
  std::error_code ec;
  // The link points to the folder it lies in, so a walk that follows links would go round in it.
  // The error code form does not throw, and the test goes on without the link where none can be
  // made.
  fs::create_directory_symlink(".", dir / "live/SMR/loop", ec);  // where links can be made

  // On the second pass the folder also holds C1's recording and its EDF file. The count must still
  // be 1/1, and the word "exists" in the output would show that C1's files were taken up again.
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const auto ran = unseal.run("extract --convert " + archives[i] + " " + dir.string());
    EXPECT_EQ(ran.status, 0) << ran.out;
    EXPECT_NE(ran.out.find("1/1 "), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("live"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find("exists"), std::string::npos) << ran.out;
    EXPECT_TRUE(fs::exists(dir / (i == 0 ? "C1/SMR/C1000001.edf" : "C2/SMR/C2000001.edf")));
  }
  // The recording here is a good one that could be converted, so a missing EDF file means it was
  // left alone and did not merely fail.
  EXPECT_FALSE(fs::exists(dir / "live/SMR/L1000001.edf"));
  EXPECT_FALSE(fs::exists(dir / "live/SMR/L1000001_series.tsv"));
}

// Archives changed after they were written: the program refuses each with
// status 1 and writes nothing; a wrong key is called what it is; a name from
// the archive cannot paint a line of its own; and a failure gives the
// system's reason.
TEST(UnsealCli, ChangedArchivesAreRefusedAndMessagesAreTheirOwn) {
  tt::ExportTree tree;
  std::vector<std::string> rows;
  // The attack maker gets the bytes of both archives, which were written under the same study
  // settings. The notes file is added to the folder but not marked for export.
  for (const std::string cid : {"C1", "C2"}) {
    auto client = tree.add_client(cid, tt::kGuid, false);
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i)
      files.push_back(
          tree.add_file(cid, "SMR", cid + "00000" + std::to_string(i) + ".RAW", std::string(900, 'x')));
    tree.add_file(cid, "SMR", "notes.txt", "noted");
    auto r = do_lst(tt::marked(files), client, tree.env, nullptr, tree.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    rows.push_back(tree.host(r.archive).string());
  }
  const auto out = tree.drives.root() / "out";
  for (const auto& attack :
       tt::archive_attacks(tt::file_bytes(rows[0]), tt::file_bytes(rows[1]), tree.drives.root().string())) {
    // The trace puts the name of the attack into the message of a failed check, since each round
    // uses the same file name.
    SCOPED_TRACE(attack.name);
    const auto zip = tree.drives.root() / "changed.zip";
    tt::put_file_bytes(zip, attack.bytes);
    auto ran = unseal.run("verify " + zip.string());
    EXPECT_EQ(ran.status, 1) << ran.out;
    EXPECT_EQ(ran.out.find(": OK"), std::string::npos) << ran.out;
    ran = unseal.run("extract " + zip.string() + " " + out.string());
    EXPECT_EQ(ran.status, 1) << ran.out;
    // Not even the empty target folder may be left. The folder is shared by the rounds, so one
    // left behind would fail the later rounds too.
    EXPECT_FALSE(std::filesystem::exists(out));
  }

  // Another study's key: said plainly, for either format.
  tree.put("c:/key.txt", std::string(tt::kSuffix) + "\r\n");
  const std::string key_file = tree.host("c:/key.txt").string();
  auto ran = unseal.run("verify --study Bar --key-file " + key_file + " " + rows[0]);
  EXPECT_EQ(ran.status, 1);
  // For an archive of the present format the message leaves open whether the archive was changed
  // or the key is wrong. The first format has a message of its own, checked below.
  EXPECT_NE(ran.out.find(std::string(kChangedOrWrongKey)), std::string::npos) << ran.out;
  const std::string first =
      (std::filesystem::path(TALVO_EXPORT_TEST_DATA) / "first_format_sece.zip").string();
  ran = unseal.run("verify --study Bar --key-file " + key_file + " " + first);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find(std::string(kWrongKey)), std::string::npos) << ran.out;
  ran = unseal.run("verify --study Foo --key-file " + key_file + " " + first);
  EXPECT_EQ(ran.status, 0) << ran.out;
  // An archive of the first format still verifies with the right key, but the output says which
  // format it is.
  EXPECT_NE(ran.out.find(std::string(kFirstFormat)), std::string::npos) << ran.out;

  // A directory line whose entry name carries a carriage return and an
  // escape sequence: it is shown escaped, so the name paints no line.
  const std::string key = tt::key_of("Foo");
  // Printed raw, the carriage return would go back to the start of the line, a forged "OK" for a
  // real archive would follow, and the escape sequence would erase the line on a terminal.
  const std::string evil = "C1/SMR/A2\r" + rows[0] + ": OK\x1b[2K";
  std::string stretched = "C1\\SMR\\C1000001.RAW";
  stretched.resize(128, 'Q');
  const auto zip = tree.drives.root() / "named.zip";
  // The zip is sealed with the right key, so the program gets as far as reading DIRFILE. Its
  // second line names an entry the zip does not hold, and the report of that has to print the
  // hostile name.
  ASSERT_TRUE(
      tt::write_sealed_zip(zip,
                           {{"C1/SMR/A1", tt::encipher(key, "x")},
                            {"DIRFILE", tt::encipher(key, "C1/SMR/A1,20,1,1700000000,0," + stretched + "\n" +
                                                              evil + ",20,1,1700000000,0," + stretched)}},
                           key));
  ran = unseal.run("verify " + zip.string());
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.out.find("C1/SMR/A2\\x0d"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\\x1b[2K"), std::string::npos) << ran.out;
  // Besides the escaped forms being there, no raw control character may remain anywhere in the
  // output.
  EXPECT_EQ(ran.out.find('\r'), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << ran.out;

  // A folder that cannot be made: the system's reason for it.
  if (std::filesystem::is_directory("/sys/kernel")) {
    ran = unseal.run("extract " + rows[0] + " /sys/talvo-out");
    EXPECT_EQ(ran.status, 1);
    // (Linux says "not permitted"; Wine maps it to "access denied".)
    EXPECT_TRUE(ran.out.find("cannot create /sys/talvo-out: Operation not permitted") != std::string::npos ||
                ran.out.find("cannot create /sys/talvo-out: Permission denied") != std::string::npos)
        << ran.out;
    // This would be the reason of a later step that finds the folder missing, and it would hide
    // why the folder could not be made.
    EXPECT_EQ(ran.out.find("No such file"), std::string::npos) << ran.out;
  }
}
