// Hostile names where names enter: code names, GUIDs, file and folder names
// in the data folder, zip member names and the names an archive's directory
// gives. Each is refused, or kept inside the data, export or extraction
// folder; nothing outside changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cipher/bf_scheme.h"
#include "clients/archive_clients.h"
#include "clients/client_index.h"
#include "clients/client_record.h"
#include "clients/entry_checks.h"
#include "export_fixture.h"
#include "platform/attributes.h"
#include "platform/file_reader.h"
#include "platform/paths.h"
#include "sessions/session_list.h"
#include "support/sealed_zip.h"
#include "support/zip_maker.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;

namespace {

// Names that try to leave a folder or to be something else than one name.
const std::vector<std::string>& hostile_names() {
  static const std::vector<std::string> names = {
      "..",
      ".",
      "../outside",
      "..\\outside",
      "a/../../outside",
      "a\\..\\..\\outside",
      "/tmp/outside",
      "\\outside",
      "c:outside",
      "C:\\outside",
      "d:/outside",
      std::string("in\0side", 7),
      "in\nside",
      std::string(300, 'a'),
  };
  return names;
}

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32) {
      out += "\\x" + std::to_string(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out.size() > 60 ? out.substr(0, 60) + "..." : out;
}

// Every path below `root` that lies outside the folders `inside`.
std::set<std::string> outside(const fs::path& root, const std::vector<fs::path>& inside) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    bool in = false;
    for (const auto& f : inside) {
      auto rel = p.lexically_relative(f);
      in = in || (!rel.empty() && *rel.begin() != "..");
    }
    if (!in) out.insert(p.string());
  }
  return out;
}

// Whether a file named `name` made in the new folder `probe` is listed there
// under that one name.
bool host_keeps_name(const fs::path& probe, const std::string& name) {
  fs::create_directories(probe);
  std::ofstream(probe / name) << "probe";
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(probe)) listed.push_back(e.path().filename().string());
  return listed == std::vector<std::string>{name};
}

class HostileNames : public ::testing::Test {
 protected:
  void SetUp() override {
    clients::SetEdict(tree.env);
    tree.put("c:/outside/bait.RAW", "BAIT-BYTES");
    tree.put("c:/Talvo/outside/bait.RAW", "BAIT-BYTES");
    fs::create_directories(tree.host(tree.data()));
  }
  // Paths outside the data and export folders.
  std::set<std::string> outside_data() const {
    return outside(tree.drives.root(), {tree.host(tree.data()), tree.host(tree.exports())});
  }

  tt::ExportTree tree;
};

}  // namespace

// A code name becomes a folder name in the data folder, a record path and an
// archive name: the entry check refuses it (that is the dialog's message), and
// each operation that builds a path from it refuses it too.
TEST_F(HostileNames, CodeNamesAreRefusedWhereTheyBecomePaths) {
  const auto before = outside_data();
  const std::string live = tree.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
  tree.add_client("C1", tt::kGuid, false);
  for (const std::string& code : hostile_names()) {
    SCOPED_TRACE(printable(code));
    EXPECT_FALSE(clients::code_name_form_ok(code));
    EXPECT_FALSE(clients::CreateNewClientEntry(code, "Ann Lee", "1/2/1990", "F", tree.env));
    EXPECT_EQ(clients::UpdateClientGUIDEntry(code, tree.env), 1);
    SettingsMap record{{"client.clientid", code}, {"client.fullname", "Ann Lee"}};
    EXPECT_NE(clients::WriteClientFile(record, tree.env), clients::kWriteOk);

    auto r = do_lst(tt::marked({live}), {{"client.clientid", code}}, tree.env, nullptr, tree.options());
    EXPECT_NE(r.status, ExportStatus::written);
    EXPECT_FALSE(r.message.empty());
  }
  EXPECT_EQ(outside_data(), before);
  EXPECT_TRUE(tree.export_files().empty());
}

// Names that differ from an existing client's only in letter case name the
// same folder to the suite: a new client may not take one.
TEST_F(HostileNames, CodeNameDifferingOnlyInCaseIsTaken) {
  tree.add_client("Abc", tt::kGuid, false);
  const clients::TakenNames taken{{}, clients::data_folder_names(tree.env)};
  for (const char* code : {"abc", "ABC", "aBc"})
    EXPECT_FALSE(clients::check_code_name(code, taken).valid) << code;
  EXPECT_TRUE(clients::check_code_name("Abcd", taken).valid);
}

// The GUID of a record names the sham folder: one that is no compact GUID is
// never looked up, so every counterpart is a decoy and nothing outside the
// data folder is read.
TEST_F(HostileNames, GuidsThatAreNoCompactGuidNeverBecomePaths) {
  std::vector<std::string> guids = hostile_names();
  guids.push_back("../../outside/bait.RAW/....");  // 26 characters
  guids.push_back("0123456789ABCDEFGHJKLMN/..");   // 26 characters, a slash
  guids.push_back("0123456789ABCDEFGHJKLMNPQ\\");  // 26 characters, a backslash
  for (const std::string& guid : guids) {
    SCOPED_TRACE(printable(guid));
    tt::ExportTree t;
    t.put("c:/outside/SMR/bait000001.RAW", "BAIT-BYTES");
    t.put("c:/Talvo/Clients/outside/SMR/outside000001.RAW", "BAIT-BYTES");
    const std::string live = t.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
    t.add_client("C1", tt::kGuid, false);
    auto r = do_lst(tt::marked({live}), {{"client.clientid", "C1"}, {"client.xguid", guid}}, t.env, nullptr,
                    t.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    std::string error;
    auto sealed = SealedArchive::open(t.host(r.archive), error);
    ASSERT_TRUE(sealed) << error;
    auto lines = read_directory(*sealed, tt::key_of("Foo"), error);
    ASSERT_TRUE(lines) << error;
    for (const auto& d : *lines) {
      EXPECT_NE(d.kind(), EntryKind::sham) << d.entry;
      EXPECT_NE(d.kind(), EntryKind::sham_client) << d.entry;
    }
    EXPECT_TRUE(verify_archive(*sealed, tt::key_of("Foo")).empty());
  }
}

// Records that other programs (or damage) left with a hostile code name: no
// list shows them, so no dialog can hand one on.
TEST_F(HostileNames, RecordsWithHostileCodeNamesAreInNoList) {
  if (!tt::scratch_has_xattrs()) GTEST_SKIP() << "no extended attributes here";
  fs::create_directories(tree.host("c:/Talvo/Archives"));
  for (std::size_t i = 0; i < hostile_names().size(); ++i) {
    const std::string& code = hostile_names()[i];
    // A record holds no line end or NUL in a value; a long name is no path here.
    if (code.find('\0') != std::string::npos || code.find('\n') != std::string::npos || code.size() > 64)
      continue;
    const std::string folder = "bad" + std::to_string(i);
    tree.put(tree.data() + "/" + folder + "/CLIENT.", "[client]\nclientid=" + code + "\nfullname=X Y\n");
    // Hidden: the sham scan does not compare folder and code name.
    ASSERT_TRUE(platform::set_hidden_system(tree.data() + "/" + folder, platform::kAttrHidden));
    ASSERT_TRUE(tt::make_zip(tree.host("c:/Talvo/Archives/" + folder + ".zip"),
                             {{folder + "/CLIENT.", "[client]\nclientid=" + code + "\nfullname=X Y\n"}}));
  }
  tree.add_client("C1", tt::kGuid, false);
  ASSERT_TRUE(
      tt::make_zip(tree.host("c:/Talvo/Archives/C1.zip"), {{"C1/CLIENT.", "[client]\nclientid=C1\n"}}));
  Edict env = tree.env;
  env.values["ARCHIVES"] = "c:/Talvo/Archives";
  clients::SetEdict(env);

  const auto index = clients::makeCDlist(no_progress(), env);
  ASSERT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.contains("C1"));
  EXPECT_TRUE(clients::makeCDlist(no_progress(), env, tree.data() + "\\*", false).empty());
  const auto archived = clients::ArchiveClientLines(no_progress(), env);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_TRUE(archived[0].starts_with("C1 "));

  // An index file naming one is no index: it is rebuilt from the folders.
  tree.put(tree.data() + "/Clients.index", clients::encode_index({{"..", {"..", "X Y", "Unknown", {}}}}));
  EXPECT_EQ(clients::_loadCdict(no_progress(), env).count(".."), 0u);
}

// File and folder names in a client folder that this host would read as
// several path parts (a backslash is a separator to the suite) are not
// listed, so no row and no export reads outside the client folder; such a
// plain file beside the sessions is not copied under that name.
TEST_F(HostileNames, FileAndFolderNamesThatWouldLeaveTheClientFolder) {
  tree.add_client("C1", tt::kGuid, false);
  const std::string live = tree.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
  const fs::path smr = tree.host(tree.data() + "/C1/SMR");
  // Only names this host can hold as one name are planted: Windows reads a
  // backslash as a separator and refuses control characters, so none of
  // these names can exist there.
  const bool backslash = host_keeps_name(tree.drives.root() / "probe1", "a\\b");
  const bool newline = host_keeps_name(tree.drives.root() / "probe2", "a\nb");
  if (!backslash && !newline) GTEST_SKIP() << "this host's file names hold no backslash and no line end";
  std::vector<std::string> names;
  if (backslash) {
    names = {"..\\..\\..\\outside\\bait.RAW", "x\\..\\..\\..\\..\\outside\\bait.RAW",
             "..\\..\\..\\outside\\notes.txt"};
  }
  if (newline) names.push_back("new\nline.RAW");
  for (const auto& n : names) std::ofstream(smr / n) << "HOSTILE";
  if (backslash) fs::create_directories(tree.host(tree.data() + "/C1") / "..\\..\\outside");

  const auto before = outside_data();
  auto rows = sessions::RawSumFilelist(tree.data() + "\\C1", std::nullopt, true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_FALSE(has_parent_reference(row.path));
    EXPECT_EQ(row.path.find("outside"), std::string::npos);
  }
  for (auto& row : rows) row.selected = 1;
  auto r = do_lst(rows, {{"client.clientid", "C1"}, {"client.xguid", std::string(tt::kGuid)}}, tree.env,
                  nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  std::string error;
  auto sealed = SealedArchive::open(tree.host(r.archive), error);
  ASSERT_TRUE(sealed) << error;
  for (const auto& name : sealed->names()) EXPECT_EQ(name.find('\\'), std::string::npos) << name;
  EXPECT_TRUE(verify_archive(*sealed, tt::key_of("Foo")).empty());
  EXPECT_EQ(outside_data(), before);
  EXPECT_FALSE(r.warnings.empty());
}

// Zip member names of a client archive only ever label rows: the listing and
// the archive client list read nothing from disk by them.
TEST_F(HostileNames, ZipMemberNamesOfClientArchivesStayLabels) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const std::string& n : hostile_names())
    if (n.find('\0') == std::string::npos) members.emplace_back(n + ".RAW", "not a recording");
  members.emplace_back("../../outside/bait.RAW", "BAIT");
  const fs::path zip = tree.host("c:/Talvo/Archives/abc.zip");
  fs::create_directories(zip.parent_path());
  ASSERT_TRUE(tt::make_zip(zip, members));
  const auto before = outside(tree.drives.root(), {});
  EXPECT_TRUE(sessions::ArchiveRawSumFilelist("c:/Talvo/Archives/abc.zip").size() <= members.size() + 1);
  Edict env = tree.env;
  env.values["ARCHIVES"] = "c:/Talvo/Archives";
  EXPECT_TRUE(clients::ArchiveClientLines(no_progress(), env).empty());
  EXPECT_EQ(outside(tree.drives.root(), {}), before);
}

namespace {

struct Sealed {
  std::string entry, name, content;
};

// An export archive whose directory gives `items` their names; each entry
// holds its content enciphered under the key of study Foo.
void write_sealed(const fs::path& zip, const std::vector<Sealed>& items) {
  const std::string key = tt::key_of("Foo");
  auto enc = [&](std::string s) {
    s.resize(round_up8(s.size()), '\0');
    EXPECT_EQ(cipher::bf_encode(key.c_str(), reinterpret_cast<unsigned char*>(s.data()),
                                static_cast<int>(s.size())),
              0);
    return s;
  };
  std::string dir;
  std::vector<std::pair<std::string, std::string>> members;
  for (const auto& it : items) {
    std::string stretched = it.name.substr(0, 128);
    stretched.resize(128, '~');
    if (!dir.empty()) dir += '\n';
    dir += it.entry + "," + std::to_string(it.name.size()) + "," + std::to_string(it.content.size()) +
           ",1700000000,0," + stretched;
    members.emplace_back(it.entry, enc(it.content));
  }
  members.emplace_back("DIRFILE", enc(dir));
  ASSERT_TRUE(tt::write_sealed_zip(zip, members, key));
}

}  // namespace

// The names in an archive's directory choose where extraction writes: each
// hostile one is refused with a message naming its entry, a link on the way
// is not followed, an existing file is not replaced, and nothing outside the
// extraction folder changes.
TEST_F(HostileNames, ExtractionStaysInsideItsFolder) {
  const fs::path out = tree.drives.root() / "out";
  fs::create_directories(out);
  // A link to a folder outside, where the host can make one (Wine cannot).
  std::error_code no_link;
  fs::create_directory_symlink(tree.drives.drive('c') / "outside", out / "link", no_link);
  // Whether names that differ only in case name one file (Windows).
  const fs::path probe = tree.drives.root() / "case-probe";
  fs::create_directories(probe);
  std::ofstream(probe / "a") << "probe";
  const bool one_case = fs::exists(probe / "A");

  std::vector<Sealed> items;
  std::vector<std::string> refused;
  int n = 0;
  for (const std::string& name : hostile_names()) {
    if (name.size() > 128) continue;                     // a long name is cut, below
    if (name.find('\n') != std::string::npos) continue;  // no directory line holds one
    const std::string entry = "C1/SMR/A" + std::to_string(++n);
    items.push_back({entry, name, "HOSTILE"});
    refused.push_back(entry);
  }
  // Contained, but not written: through a link, over a file written before.
  if (!no_link) {
    items.push_back({"C1/SMR/A" + std::to_string(++n), "link/bait.RAW", "HOSTILE"});
    refused.push_back(items.back().entry);
  }
  items.push_back({"C1/SMR/A" + std::to_string(++n), "C1/same.RAW", "first"});
  items.push_back({"C1/SMR/A" + std::to_string(++n), "C1/same.RAW", "HOSTILE"});
  refused.push_back(items.back().entry);
  // Contained and written: names that differ only in case (where they name
  // one file, the second is one written before), a name cut at 128.
  items.push_back({"C1/SMR/A" + std::to_string(++n), "C1/case.RAW", "lower"});
  items.push_back({"C1/SMR/A" + std::to_string(++n), "C1/CASE.RAW", "upper"});
  if (one_case) refused.push_back(items.back().entry);
  const std::string long_name = "C1/" + std::string(140, 'n');
  items.push_back({"C1/SMR/A" + std::to_string(++n), long_name, "long"});

  const fs::path zip = tree.drives.root() / "in.zip";
  write_sealed(zip, items);
  const auto before = outside(tree.drives.root(), {out});

  std::string error;
  auto sealed = SealedArchive::open(zip, error);
  ASSERT_TRUE(sealed) << error;
  const auto problems = extract_archive(*sealed, tt::key_of("Foo"), out);
  for (const auto& entry : refused) {
    SCOPED_TRACE(entry);
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(),
                            [&](const std::string& p) { return p.starts_with(entry + ": "); }));
  }
  EXPECT_EQ(outside(tree.drives.root(), {out}), before);
  EXPECT_EQ(tt::as_text(*platform::read_file("c:/outside/bait.RAW")), "BAIT-BYTES");
  auto text = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(text(out / "C1/same.RAW"), "first");
  EXPECT_EQ(text(out / "C1/case.RAW"), "lower");
  EXPECT_EQ(text(out / "C1/CASE.RAW"), one_case ? "lower" : "upper");
  EXPECT_EQ(text(out / long_name.substr(0, 128)), "long");
  for (auto it = fs::recursive_directory_iterator(out); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) {
      EXPECT_NE(text(it->path()), "HOSTILE") << it->path();
    }
  }
}
