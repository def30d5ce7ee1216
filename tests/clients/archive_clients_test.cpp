/*
 * Checks how client lines are made from a folder of zip archives: each archive is opened, its
 * client record is read and checked, and a good one becomes a line of code and name. Archives with
 * a missing, damaged, oversized or misplaced record are passed over without stopping the rest. The
 * last test changes the settings record shared by the process, because makeClist takes no settings
 * argument, and puts the old one back at the end.
 */
#include "clients/archive_clients.h"

#include <gtest/gtest.h>

#include "clients/client_list.h"
#include "clients/client_record.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "study/settings.h"
#include "support/recording_progress.h"
#include "support/temp_drives.h"
#include "support/zip_maker.h"

using namespace talvo;
using namespace talvo::clients;

namespace {
// Pads the code to 32 characters and adds two blanks, so "abc" gets 29 blanks of padding and the
// name starts at column 34, counted from 0. A longer code is not cut.
std::string line(std::string_view code, std::string_view name) {
  std::string s(code);
  s.resize(std::max<std::size_t>(32, s.size()), ' ');
  return s + "  " + std::string(name);
}
}  // namespace

TEST(ArchiveClients, ListsArchivesWithARecordUnderTheirOwnName) {
  talvo::testing::TempDrives drives;
  samples::InstallTree tree;
  // An ASSERT inside a lambda leaves only the lambda: a zip that cannot be made is reported, and
  // the test goes on.
  auto zip = [&](std::string name, std::vector<std::pair<std::string, std::string>> members) {
    ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(tree.archives_path() + "\\" + name), members));
  };
  auto record = [&](std::string code) {
    return "[client]\nclientid=" + code + "\nfullname=Ab Cd\nxguid=G1\n";
  };
  zip("abc.zip", {{"abc/CLIENT", record("abc")}, {"abc/SMR/abc000001.raw", "x"}});
  zip("Bee.ZIP", {{"Bee/client.", ""}, {"Bee/CLIENT.", record("Bee")}});  // empty member: next name
  // The record is sound but lies in a folder that does not match the name of the zip, so it gives
  // no line.
  zip("other.zip", {{"elsewhere/client.", record("other")}});
  zip("nocode.zip", {{"nocode/client.", "[client]\nfullname=X\n"}});
  zip("badsyntax.zip", {{"badsyntax/client.", "no header here\n"}});
  // A code with path parts could lead out of the data folder if it were used as a folder name.
  zip("sneaky.zip", {{"sneaky/client.", record("../up")}});
  // The record itself is valid. The filler alone is as long as the limit, so the member is over
  // it.
  zip("huge.zip", {{"huge/client.", record("huge") + std::string(kMaxArchiveRecord, '#')}});
  samples::write_suite_file(tree.archives_path() + "\\notzip.zip", "plain bytes");
  samples::write_suite_file(tree.archives_path() + "\\abc.txt", "ignored");

  Edict e = tree.edict();
  e.settings = SettingsMap{{"HipSelect", "F"}};
  talvo::testing::RecordingProgress busy;
  auto lines = ArchiveClientLines(busy, e);
  EXPECT_EQ(lines, (std::vector<std::string>{line("abc", "Ab C*"), line("Bee", "Ab C*")}));
  // The progress display opens once for the whole folder and closes again, however many archives
  // fail.
  EXPECT_EQ(busy.calls, (std::vector<std::string>{"open:Busy examining client files...", "close"}));

  EXPECT_FALSE(archive_record_text(tree.archives_path() + "\\notzip.zip"));
  EXPECT_FALSE(archive_record_text(tree.archives_path() + "\\missing.zip"));
  EXPECT_FALSE(archive_record_text(tree.archives_path() + "\\huge.zip"));
}

TEST(ArchiveClients, MissingFolderGivesNoLines) {
  talvo::testing::TempDrives drives;
  Edict e;
  e.values["ARCHIVES"] = "c:/nowhere";
  EXPECT_TRUE(ArchiveClientLines(no_progress(), e).empty());
}

TEST(RegistryDefaults, RecordsWithoutArchivesOrDataPathUseTheBuiltInFolders) {
  talvo::testing::TempDrives drives;
  samples::InstallTree tree;  // c:/Talvo: the built-in folders are its own
  tree.add_client("abc", "Ann Bee", "04HSPKA5CW4WW0938MKQKAWDVU");
  ASSERT_TRUE(talvo::testing::make_zip(platform::host_path(tree.archives_path() + "\\arc.zip"),
                                       {{"arc/CLIENT.", "[client]\nclientid=arc\nfullname=Arc\n"}}));
  // The record settings discovery builds: no ARCHIVES.
  const auto discovered = study::env_from_paths_text("Client_info = c:\\Data\nExportDir = c:/Export\n");
  ASSERT_TRUE(discovered);
  ASSERT_FALSE(discovered->values.contains("ARCHIVES"));
  // SetEdict changes state that outlives this test. The checks up to the restoring call are
  // EXPECTs, which carry on after a failure, so the old record is put back even then.
  const Edict saved = localedict();

  SetEdict(*discovered);
  EXPECT_EQ(ArchiveClientLines(no_progress(), *discovered), std::vector<std::string>{line("arc", "Arc")});
  SetEdict(Edict{});
  EXPECT_EQ(ArchiveClientLines(no_progress(), Edict{}), std::vector<std::string>{line("arc", "Arc")});
  EXPECT_EQ(makeClist(no_progress(), false), std::vector<std::string>{_makecname("abc", "Ann Bee")});
  EXPECT_EQ(detail::data_path(Edict{}), kDefaultDataPath);
  SetEdict(saved);
}
