#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "clients/entry_checks.h"
#include "clients/guid.h"
#include "platform/attributes.h"
#include "platform/faults.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "samples/install_tree.h"
#include "support/recording_progress.h"
#include "support/temp_drives.h"

using namespace talvo;
using namespace talvo::clients;
namespace fs = std::filesystem;

namespace {

constexpr const char* kGuidA = "04HSPKA5CW4WW0938MKQKAWDVU";
constexpr const char* kGuidB = "XXXXXXXXXXXXXXXXXXXXXXXXXU";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The record's name as the folder lists it: Windows drops the trailing dot
// of "CLIENT." from every name it creates.
bool is_record_name(const std::string& name) { return name == "CLIENT." || name == "CLIENT"; }

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { SetEdict(tree.edict()); }
  fs::path host(std::string_view suite) const { return platform::host_path(suite); }
  fs::path index_file() const { return host(tree.data_path() + "\\Clients.index"); }
  std::vector<std::string> plain_list() { return makeClist(no_progress(), false); }

  talvo::testing::TempDrives drives;
  samples::InstallTree tree;
};

}  // namespace

TEST_F(Registry, LiveFolderMustCarryItsOwnCodeName) {
  tree.add_client_folder("abc", samples::client_record_text("ABC", "Ann Bee", kGuidA));
  tree.add_client_folder("abd", samples::client_record_text("abc", "Not Me", kGuidB));
  auto index = makeCDlist(no_progress(), tree.edict());
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at("ABC"), (ClientEntry{"ABC", "Ann Bee", kGuidA, {}}));
}

TEST_F(Registry, FoldersThatAreNoClientsAreLeftOut) {
  tree.add_client("good", "Good One", kGuidA);
  tree.add_client_folder("norecord", std::nullopt);
  tree.add_client_folder("nocode", "[client]\nfullname=No Code\n");
  tree.add_client_folder("broken", "clientid=broken\n[client]\nclientid=broken\n");
  tree.add_client_folder("badsyntax", "[client]\nclientid=badsyntax\nthis line fits no rule\n");
  tree.add_client_folder("escape", samples::client_record_text("..\\escape", "Sneaky", kGuidB));
  tree.add_client_folder("noname", "[client]\nclientid=noname\nxguid=G\n");
  tree.add_client_folder("x.y z", samples::client_record_text("x.y z", "Old Style", kGuidB));
  samples::write_suite_file(tree.data_path() + "\\loose.txt", "not a folder");
  auto before = slurp(host(tree.data_path() + "\\nocode\\CLIENT."));

  auto lines = plain_list();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], _makecname("good", "Good One"));
  EXPECT_EQ(lines[1], _makecname("noname", ""));
  EXPECT_EQ(lines[2], _makecname("x.y z", "Old Style"));
  EXPECT_EQ(slurp(host(tree.data_path() + "\\nocode\\CLIENT.")), before);
  EXPECT_FALSE(GetClientFile(tree.data_path() + "\\nocode"));
  EXPECT_FALSE(GetClientFile(tree.data_path() + "\\norecord"));
}

TEST_F(Registry, HiddenAndSystemFoldersAreShamClients) {
  if (!talvo::testing::scratch_has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  tree.add_client("live", "Live One", kGuidA);
  ASSERT_FALSE(tree.add_client_folder(kGuidA, samples::client_record_text("live", "Live One", kGuidA),
                                      platform::kAttrHidden)
                   .empty());
  // A sham folder's name is not compared with its code name.
  ASSERT_FALSE(tree.add_client_folder("sysfolder", samples::client_record_text("other", "Sys", kGuidB),
                                      platform::kAttrSystem)
                   .empty());

  // A sham record whose code name is no single folder name is no client.
  ASSERT_FALSE(tree.add_client_folder("sneaky", samples::client_record_text("../up", "Up", kGuidB),
                                      platform::kAttrHidden)
                   .empty());

  auto index = _loadCdict(no_progress(), tree.edict());
  EXPECT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.contains("live"));

  auto sham = ShamClientList(no_progress(), tree.edict());
  ASSERT_EQ(sham.size(), 2u);
  EXPECT_EQ(sham.at("live").xguid, kGuidA);
  EXPECT_EQ(sham.at("other").fullname, "Sys");
  EXPECT_EQ(makeClist(no_progress(), false, std::nullopt, true).size(), 2u);
}

TEST_F(Registry, FirstScanGivesMissingGuidsAndRewritesTheIndex) {
  tree.add_client_folder("old1", "# kept by hand\n[client]\nfullname=Old One\nclientid=old1\n[extra]\nx=1\n");
  tree.add_client_folder("old2", samples::client_record_text("old2", "Old Two"));
  tree.add_client("new", "New One", kGuidA);

  talvo::testing::RecordingProgress busy;
  auto index = makeCDlist(busy, tree.edict());
  // The scan tells how far it is, one folder after the other.
  EXPECT_EQ(busy.calls, (std::vector<std::string>{
                            "open:Busy examining client files...", "status:1 of 3 client folders",
                            "status:2 of 3 client folders", "status:3 of 3 client folders", "close"}));
  ASSERT_EQ(index.size(), 3u);
  for (const char* code : {"old1", "old2"}) {
    EXPECT_TRUE(is_compact_guid(index.at(code).xguid)) << index.at(code).xguid;
    auto record = GetClientFile(tree.data_path() + "\\" + code);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("client.xguid"), index.at(code).xguid);
  }
  // Written whole: the comment is gone, other entries stay.
  std::string text = slurp(host(tree.data_path() + "\\old1\\CLIENT."));
  EXPECT_EQ(text.find("# kept by hand"), std::string::npos);
  EXPECT_NE(text.find("x=1"), std::string::npos);
  // No work files are left behind, and the index holds what the scan found.
  for (const auto& e : platform::list_folder(tree.data_path() + "\\old1"))
    EXPECT_TRUE(is_record_name(e.name)) << e.name;
  auto stored = decode_index(slurp(index_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, index);
  for (const auto& e : platform::list_folder(tree.data_path()))
    EXPECT_FALSE(e.name.ends_with(".part")) << e.name;

  // A second scan finds every GUID in place and writes nothing.
  fs::remove(index_file());
  EXPECT_EQ(makeCDlist(no_progress(), tree.edict()), index);
  EXPECT_FALSE(fs::exists(index_file()));
}

TEST_F(Registry, ShamScanThatAddsAGuidRebuildsTheLiveIndex) {
  if (!talvo::testing::scratch_has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  tree.add_client("live", "Live One", kGuidA);
  tree.add_client_folder("sham", samples::client_record_text("sham", "Sham"), platform::kAttrHidden);
  auto sham = ShamClientList(no_progress(), tree.edict());
  EXPECT_TRUE(is_compact_guid(sham.at("sham").xguid));
  auto stored = decode_index(slurp(index_file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 1u);
  EXPECT_TRUE(stored->contains("live"));
}

TEST_F(Registry, PlainListFromAnIndexTouchesNoClientFolder) {
  tree.add_client("abc", "Ann Bee", kGuidA);
  tree.add_client("Zed", "Zed Zee", kGuidB);
  tree.add_client("mid", "Mid", kGuidB);
  auto first = plain_list();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], _makecname("abc", "Ann Bee"));  // case-insensitive order
  EXPECT_EQ(first[1], _makecname("mid", "Mid"));
  EXPECT_EQ(first[2], _makecname("Zed", "Zed Zee"));
  ASSERT_TRUE(fs::exists(index_file()));

  // The index is not compared with the folders: a removed folder still shows.
  fs::remove_all(host(tree.data_path() + "\\mid"));
  platform::reset_io_counts();
  talvo::testing::RecordingProgress busy;
  EXPECT_EQ(makeClist(busy, false), first);
  auto n = platform::io_counts();
  EXPECT_EQ(n.files_opened, 1u);
  EXPECT_EQ(n.folders_listed, 0u);
  EXPECT_EQ(n.attributes_read, 0u);
  EXPECT_TRUE(busy.calls.empty());  // no scan, no busy window

  // A forced rebuild sees the folder gone.
  EXPECT_EQ(NewClientIndexNeeded(no_progress(), tree.edict(), true), kIndexOk);
  EXPECT_EQ(plain_list().size(), 2u);
}

TEST_F(Registry, DamagedIndexIsRebuilt) {
  tree.add_client("abc", "Ann Bee", kGuidA);
  samples::write_suite_file(tree.data_path() + "\\Clients.index", "TalvoClientIndex 1\nabc\tAnn");
  EXPECT_EQ(plain_list(), std::vector<std::string>{_makecname("abc", "Ann Bee")});
  EXPECT_TRUE(decode_index(slurp(index_file())));
}

TEST_F(Registry, NewClientThenIndexDroppedThenRebuiltByTheNextList) {
  tree.add_client("abc", "Ann Bee", kGuidA);
  ASSERT_EQ(plain_list().size(), 1u);
  auto record = CreateNewClientEntry("newbie", "New Bie", "2/29/2000", "F", tree.edict(), "first visit");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->contains("__filename"));
  EXPECT_TRUE(is_compact_guid(record->at("client.xguid")));
  EXPECT_EQ(record->at("Info.OriginDate"), "yyyymmdd");
  EXPECT_EQ(record->at("Info.Remark"), "first visit");
  std::string text = slurp(host(tree.data_path() + "\\newbie\\CLIENT."));
  EXPECT_NE(text.find("[Info]"), std::string::npos);
  EXPECT_NE(text.find("Remark=first visit"), std::string::npos);

  NewClientIndexNeeded(no_progress(), tree.edict(), false);
  EXPECT_FALSE(fs::exists(index_file()));
  NewClientIndexNeeded(no_progress(), tree.edict(), false);  // already gone: no failure
  auto lines = plain_list();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], _makecname("newbie", "New Bie"));
  EXPECT_TRUE(fs::exists(index_file()));

  // An existing folder is no failure: the record is replaced.
  ASSERT_TRUE(CreateNewClientEntry("newbie", "Other", "1/1/99", "M", tree.edict()));
  EXPECT_EQ(GetClientFile(tree.data_path() + "\\newbie")->at("client.fullname"), "Other");
  EXPECT_FALSE(CreateNewClientEntry("a\\b", "x", "1/1/99", "M", tree.edict()));
}

TEST_F(Registry, FailedNewClientLeavesItsCodeNameFree) {
  {
    platform::faults::Scope armed(2, ENOSPC);  // 1: the folder, 2: the record's work file
    EXPECT_FALSE(CreateNewClientEntry("newbie", "New Bie", "2/29/2000", "F", tree.edict()));
  }
  EXPECT_FALSE(fs::exists(host(tree.data_path() + "\\newbie")));
  EXPECT_FALSE(data_folder_names(tree.edict()).contains("newbie"));
  ASSERT_TRUE(CreateNewClientEntry("newbie", "New Bie", "2/29/2000", "F", tree.edict()));

  // A folder that was there before stays, with whatever it holds.
  {
    platform::faults::Scope armed(2, EIO);
    EXPECT_FALSE(CreateNewClientEntry("newbie", "Other", "1/1/99", "M", tree.edict()));
  }
  EXPECT_EQ(GetClientFile(tree.data_path() + "\\newbie")->at("client.fullname"), "New Bie");
}

TEST_F(Registry, NewClientOnlyRefusesANameWhoseFolderExists) {
  // Another program (another workstation on a shared data folder) made the
  // folder after the dialog checked the name: its record stays, whatever
  // the letter case, and an empty folder is taken too.
  tree.add_client("abc", "Ann Bee", kGuidA);
  const std::string before = slurp(host(tree.data_path() + "\\abc\\CLIENT."));
  ASSERT_TRUE(platform::make_folder(tree.data_path() + "\\empty"));
  for (const char* code : {"abc", "ABC", "empty"}) {
    std::string failure;
    bool taken = false;
    EXPECT_FALSE(CreateNewClientOnly(code, "Other", "1/1/99", "M", tree.edict(), &failure, &taken)) << code;
    EXPECT_TRUE(taken) << code;
    EXPECT_NE(failure.find("is taken"), std::string::npos) << failure;
  }
  EXPECT_EQ(slurp(host(tree.data_path() + "\\abc\\CLIENT.")), before);
  EXPECT_FALSE(fs::exists(host(tree.data_path() + "\\empty\\CLIENT.")));

  bool taken = true;
  auto record = CreateNewClientOnly("newbie", "New Bie", "2/29/2000", "F", tree.edict(), nullptr, &taken);
  ASSERT_TRUE(record);
  EXPECT_FALSE(taken);
  EXPECT_EQ(GetClientFile(tree.data_path() + "\\newbie")->at("client.fullname"), "New Bie");
  // A name that is no folder name is refused for that, not as taken.
  EXPECT_FALSE(CreateNewClientOnly("a\\b", "x", "1/1/99", "M", tree.edict(), nullptr, &taken));
  EXPECT_FALSE(taken);
}

// Another program creating the same code name, in any letter case, holds a
// claim on it (a file server may otherwise make "New3" beside "new3"), and
// no list takes a claim for a client.
TEST_F(Registry, ACodeNameBeingCreatedElsewhereIsTaken) {
  const fs::path claim = host(tree.data_path()) / "newbie.part";
  fs::create_directory(claim);
  std::string failure;
  bool taken = false;
  EXPECT_FALSE(CreateNewClientOnly("NewBie", "New Bie", "2/29/2000", "F", tree.edict(), &failure, &taken));
  EXPECT_TRUE(taken);
  EXPECT_NE(failure.find("another program is creating it"), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(host(tree.data_path() + "\\NewBie")));
  EXPECT_TRUE(fs::exists(claim));  // the other program's, not ours to remove
  ASSERT_EQ(NewClientIndexNeeded(no_progress(), tree.edict(), true), kIndexOk);
  auto listed = decode_index(slurp(index_file()));
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->contains("newbie.part"));
  // Our own claim goes, whether the client is made or refused.
  fs::remove(claim);
  EXPECT_TRUE(CreateNewClientOnly("NewBie", "New Bie", "2/29/2000", "F", tree.edict(), &failure, &taken))
      << failure;
  EXPECT_FALSE(CreateNewClientOnly("NEWBIE", "Other", "1/1/99", "M", tree.edict(), &failure, &taken));
  EXPECT_TRUE(taken);
  for (const auto& entry : fs::directory_iterator(host(tree.data_path())))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

// A claim left behind by a program that stopped is taken over after a while.
TEST_F(Registry, AnAbandonedClaimOnACodeNameIsTakenOver) {
  const fs::path claim = host(tree.data_path()) / "newbie.part";
  fs::create_directory(claim);
  std::error_code ec;
  fs::last_write_time(claim, fs::file_time_type::clock::now() - std::chrono::minutes(10), ec);
  // (The Windows build's C library cannot set a folder's time; the program only reads it.)
  if (ec) GTEST_SKIP() << "this host cannot date a folder back: " << ec.message();
  std::string failure;
  bool taken = true;
  ASSERT_TRUE(CreateNewClientOnly("NewBie", "New Bie", "2/29/2000", "F", tree.edict(), &failure, &taken))
      << failure;
  EXPECT_FALSE(taken);
  EXPECT_FALSE(fs::exists(claim));
}

TEST_F(Registry, ValuesHoldingAReferenceAreRefusedAndNothingIsWritten) {
  // Written as they stand, "Ann %(clientid)s" would read back as "Ann ann01",
  // and "%(other)s" would fail the read: the client would vanish from every
  // list while its folder kept its code name taken.
  const struct {
    const char* fullname;
    std::optional<std::string_view> remark;
    const char* key;
  } refused[] = {
      {"Ann %(clientid)s", std::nullopt, "client.fullname"},
      {"Ann", "see %(other)s", "Info.Remark"},
      {"Ann %(", std::nullopt, "client.fullname"},
  };
  for (const auto& c : refused) {
    std::string failure;
    EXPECT_FALSE(CreateNewClientEntry("ann01", c.fullname, "1/1/99", "F", tree.edict(), c.remark, &failure));
    EXPECT_TRUE(failure.starts_with(std::string(c.key) + " holds \"%(\"")) << failure;
    EXPECT_FALSE(fs::exists(host(tree.data_path() + "\\ann01"))) << c.fullname;
  }

  tree.add_client("abc", "Ann Bee", kGuidA);
  const fs::path file = host(tree.data_path() + "\\abc\\CLIENT.");
  const std::string before = slurp(file);
  auto record = GetClientFile(tree.data_path() + "\\abc");
  ASSERT_TRUE(record);
  (*record)["client.fullname"] = "Ann %(clientid)s";
  std::string failure;
  EXPECT_EQ(WriteClientFile(*record, tree.edict(), std::nullopt, &failure), kWriteNotWritable);
  EXPECT_TRUE(failure.starts_with("client.fullname holds")) << failure;
  EXPECT_EQ(slurp(file), before);
  for (const auto& e : platform::list_folder(tree.data_path() + "\\abc"))
    EXPECT_TRUE(is_record_name(e.name)) << e.name;

  // Any other "%" is stored as it is.
  (*record)["client.fullname"] = "Ann 100% %%";
  EXPECT_EQ(WriteClientFile(*record, tree.edict()), kWriteOk);
  EXPECT_EQ(GetClientFile(tree.data_path() + "\\abc")->at("client.fullname"), "Ann 100% %%");
}

TEST_F(Registry, ProtocolListShowsSetUpClassesOnly) {
  tree.add_client("abc", "Ann Bee", kGuidA);
  tree.add_client_stages("abc", "SMR", "8");
  tree.add_session_file("abc", "EXP", "abc000001.raw", "x");
  tree.add_client("two", "Two Classes", kGuidB);
  tree.add_client_stages("two", "at", "5");  // folder names ignore letter case
  samples::write_suite_file(tree.data_path() + "\\two\\EXP\\stages.14", "x");
  tree.add_client("none", "No Class", kGuidB);

  auto lines = makeClist(no_progress(), true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "SMR  " + _makecname("abc", "Ann Bee"));
  EXPECT_EQ(lines[1], "AT   " + _makecname("two", "Two Classes"));
  EXPECT_EQ(lines[2], "EXP  " + _makecname("two", "Two Classes"));
}

TEST_F(Registry, ListsMaskNamesAsHipSelectAsks) {
  tree.add_client("abc", "Ab Cde  Fghi", kGuidA);
  Edict e = tree.edict();
  for (auto [mode, shown] : std::vector<std::pair<std::string, std::string>>{
           {"G", kGuidA}, {"F", "Ab C** F***"}, {"*", "A* C** F***"}, {"", "Ab Cde  Fghi"}}) {
    e.settings = SettingsMap{{"HipSelect", mode}};
    SetEdict(e);
    EXPECT_EQ(plain_list(), std::vector<std::string>{_makecname("abc", shown)}) << mode;
  }
}

TEST_F(Registry, ListOfAnotherFolderIsAFreshScan) {
  samples::write_suite_file("c:/Other/abc/CLIENT.", samples::client_record_text("abc", "Ann", kGuidA));
  samples::write_suite_file("c:/Other/abd/CLIENT.", samples::client_record_text("abd", "Dee", kGuidB));
  samples::write_suite_file("c:/Other/xyz/CLIENT.", samples::client_record_text("xyz", "Ex", kGuidB));
  EXPECT_EQ(makeClist(no_progress(), false, "c:\\Other\\*").size(), 3u);
  EXPECT_EQ(makeClist(no_progress(), false, "c:\\Other\\AB?").size(), 2u);
  EXPECT_FALSE(fs::exists(host("c:/Other/Clients.index")));
  EXPECT_FALSE(fs::exists(index_file()));
}

TEST_F(Registry, WriteClientFileReplacesTheRecordInOneStep) {
  tree.add_client_folder("abc", "# note\n[client]\nclientid=abc\nfullname=Ann\n");
  auto record = GetClientFile(tree.data_path() + "\\abc");
  ASSERT_TRUE(record);
  (*record)["client.fullname"] = "Ann Bee";
  (*record)["pcode"] = "SMR";
  EXPECT_EQ(WriteClientFile(*record, tree.edict()), kWriteOk);
  EXPECT_FALSE(record->contains("pcode"));
  std::string text = slurp(host(tree.data_path() + "\\abc\\CLIENT."));
  EXPECT_EQ(text.find("# note"), std::string::npos);  // read from the target: written whole
  EXPECT_NE(text.find("fullname=Ann Bee"), std::string::npos);
  EXPECT_EQ(text.find("pcode"), std::string::npos);

  // A record read from another file takes that file as its pattern.
  samples::write_suite_file("c:/pattern.ini", "# pattern comment\n[client]\nclientid=abc\nfullname=P\n");
  auto patterned = ReadClientFile("c:/pattern.ini");
  ASSERT_TRUE(patterned);
  (*patterned)["client.fullname"] = "Pat";
  EXPECT_EQ(WriteClientFile(*patterned, tree.edict(), tree.data_path() + "\\abc\\CLIENT."), kWriteOk);
  text = slurp(host(tree.data_path() + "\\abc\\CLIENT."));
  EXPECT_NE(text.find("# pattern comment"), std::string::npos);
  EXPECT_NE(text.find("fullname=Pat"), std::string::npos);

  // A code name that is no single folder name is refused without a target.
  SettingsMap sneaky{{"client.clientid", "..\\..\\x"}, {"client.fullname", "S"}};
  EXPECT_NE(WriteClientFile(sneaky, tree.edict()), kWriteOk);
  SettingsMap nocode{{"client.fullname", "S"}};
  EXPECT_NE(WriteClientFile(nocode, tree.edict()), kWriteOk);
  // A target in a missing folder fails and leaves nothing behind.
  SettingsMap fine{{"client.clientid", "ghost"}};
  EXPECT_EQ(WriteClientFile(fine, tree.edict()), kWriteCannotCreate);
  for (const auto& e : platform::list_folder(tree.data_path() + "\\abc"))
    EXPECT_TRUE(is_record_name(e.name)) << e.name;
}

TEST_F(Registry, GuidUpdateResults) {
  tree.add_client_folder("nocode", "[client]\nfullname=X\n");
  tree.add_client_folder("old", samples::client_record_text("old", "Old"));
  tree.add_client("has", "Has", kGuidA);
  EXPECT_EQ(UpdateClientGUIDEntry("missing", tree.edict()), 1);
  EXPECT_EQ(UpdateClientGUIDEntry("..", tree.edict()), 1);
  EXPECT_EQ(UpdateClientGUIDEntry("nocode", tree.edict()), 2);
  EXPECT_FALSE(fs::exists(index_file()));
  EXPECT_EQ(UpdateClientGUIDEntry("has", tree.edict()), 0);
  EXPECT_FALSE(fs::exists(index_file()));  // nothing to add, nothing rebuilt
  EXPECT_EQ(_updateGUIDentry(tree.data_path() + "\\old\\client.", tree.edict()), 0);
  auto record = GetClientFile(tree.data_path() + "\\old");
  EXPECT_TRUE(is_compact_guid(record->at("client.xguid")));
  auto stored = decode_index(slurp(index_file()));  // rebuilt at once
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at("old").xguid, record->at("client.xguid"));
}
