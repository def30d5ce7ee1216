// talvo-export's batch and list modes as a program, on the sample install tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/work_names.h"
#include "samples/study_suite.h"
#include "study/archive_reader.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

using namespace talvo::study;
namespace tt = talvo::testing;

namespace {

const std::string kKey = key_from_study("Demo Study", "dm7q");

namespace platform = talvo::platform;

std::string bin() { return platform::executable_folder(); }
// talvo-export beside this test program ("talvo-export.exe" on Windows); its
// standard error is kept apart.
const tt::SuiteProgram talvo_export("talvo-export", tt::ErrorOutput::apart);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The host path of an archive in the export folder, as --batch prints it.
std::string exported(const std::string& name) {
  return talvo::platform::host_path("c:/Talvo/Export/" + name).string();
}

std::vector<DirLine> directory(const std::string& archive) {
  std::string error;
  auto a = SealedArchive::open(archive, error);
  EXPECT_TRUE(a) << error;
  if (!a) return {};
  EXPECT_EQ(verify_archive(*a, kKey), std::vector<std::string>{}) << archive;
  auto lines = read_directory(*a, kKey, error);
  EXPECT_TRUE(lines) << error;
  return lines.value_or(std::vector<DirLine>{});
}

}  // namespace

TEST(ExportCli, BatchExportsEveryNamedClientAndReportsTheMissingOnes) {
  tt::TempDrives drives;
  talvo::samples::write_study_suite(2);
  tt::CommandResult r = talvo_export.run("--batch AB12 cd34 EF56");
  ASSERT_EQ(r.status, 0) << r.err;
  // Host paths, which the reader opens as they are.
  EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{exported("AB12_sece.zip"), exported("CD34_sece.zip"),
                                                       exported("EF56_sece.zip")}));
  // talvo-unseal verifies them too, where it is built.
  const tt::SuiteProgram unseal("talvo-unseal");
  if (std::filesystem::exists(unseal.path())) {
    for (const auto& archive : lines_of(r.out)) {
      const auto verified = unseal.run("verify " + archive);
      EXPECT_EQ(verified.status, 0) << verified.out;
    }
  }
  auto ab = directory(exported("AB12_sece.zip"));
  ASSERT_EQ(ab.size(), 16u);  // 7 files in pairs, B1, B2
  EXPECT_EQ(ab[2].kind(), EntryKind::client);
  EXPECT_EQ(ab[3].kind(), EntryKind::sham_client);
  for (const auto& d : directory(exported("CD34_sece.zip"))) EXPECT_EQ(d.attr, 0u) << d.entry;
  directory(exported("EF56_sece.zip"));
  // The older record was given a GUID on the way, as the selection dialog does.
  std::ifstream rec(talvo::platform::host_path("c:/Talvo/Clients/EF56/CLIENT."));
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(rec), {}).find("xguid="), std::string::npos);

  r = talvo_export.run("--batch NOPE AB12");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(lines_of(r.out), std::vector<std::string>{exported("AB12_0sece.zip")});
  EXPECT_NE(r.err.find("NOPE"), std::string::npos) << r.err;
}

TEST(ExportCli, FiltersListAndUsage) {
  tt::TempDrives drives;
  talvo::samples::write_study_suite(2);
  tt::CommandResult r = talvo_export.run("--batch --protocol smr --kind SUM AB12");
  ASSERT_EQ(r.status, 0) << r.err;
  auto d = directory(lines_of(r.out).at(0));
  std::vector<std::string> names;
  for (const auto& l : d) names.push_back(l.original_name());
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "AB12\\SMR\\AB12000004.SUM");

  // --protocol takes one folder per occurrence; the names around it stay client names.
  const std::pair<const char*, std::set<std::string>> forms[] = {
      {"--protocol SMR AB12", {"SMR"}},
      {"--protocol=SMR AB12", {"SMR"}},
      {"--protocol SMR --protocol AT AB12", {"SMR", "AT"}},
      {"AB12 --protocol at", {"AT"}},
  };
  for (const auto& [args, folders] : forms) {
    r = talvo_export.run("--batch " + std::string(args));
    ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    std::set<std::string> seen;
    for (const auto& l : directory(lines_of(r.out).at(0)))
      if (l.kind() == EntryKind::live)
        seen.insert(l.original_name().substr(5, l.original_name().find('\\', 5) - 5));
    EXPECT_EQ(seen, folders) << args;
  }

  r = talvo_export.run("--batch --to 1900-01-01 AB12");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("nothing to export"), std::string::npos);

  r = talvo_export.run("--list AB12");
  ASSERT_EQ(r.status, 0) << r.err;
  auto rows = lines_of(r.out);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], "AT        ");
  EXPECT_EQ(rows[1].substr(0, 4), "    ");
  EXPECT_NE(r.out.find("\n    20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  Raw data        (AB12000006.RAW)\n"), std::string::npos) << r.out;
  EXPECT_EQ(rows[3], "SMR        ");

  for (const char* bad : {"--batch", "--list", "--batch --list AB12", "--batch --protocol XYZ AB12",
                          "--batch --from 2025-1-1 AB12", "--list --kind raw AB12", "AB12", "--nonsense"})
    EXPECT_EQ(talvo_export.run(bad).status, 64) << bad;
  EXPECT_EQ(talvo_export.run("--help").status, 0);
}

TEST(ExportCli, SettingsAndTheCipherLibrary) {
  tt::TempDrives drives;
  talvo::samples::write_study_suite(2);
  // The key suffix setting: exit 4 before any archive, the value never shown.
  std::ofstream(talvo::platform::host_path("c:/Talvo/BIN/Settings/studykey.nin")) << "KeySuffix = DM7Q\n";
  tt::CommandResult r = talvo_export.run("--batch AB12");
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "Export key suffix setting missing or invalid: c:/Talvo/BIN/Settings/studykey.nin\n");
  EXPECT_TRUE(std::filesystem::is_empty(talvo::platform::host_path("c:/Talvo/Export")));
  std::ofstream(talvo::platform::host_path("c:/Talvo/BIN/Settings/studykey.nin")) << "KeySuffix = dm7q\n";

  // Installed mode: TALVO_UNPACK_DIR names the folder; script mode: the
  // program's own folder. Never the search path (nor, on Windows, the
  // working folder): a copy of the program in a folder without the library
  // fails in either mode although the search path leads to the build's.
  const std::string library = platform::library_file_name("BFdll");
  r = talvo_export.run("--batch AB12", {{"TALVO_UNPACK_DIR", "/nonexistent/"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(library), std::string::npos) << r.err;
  r = talvo_export.run("--batch AB12", {{"TALVO_UNPACK_DIR", bin()}});
  EXPECT_EQ(r.status, 0) << r.err;
  const bool windows = library == "BFdll.dll";
  const std::string search = windows ? "PATH" : "LD_LIBRARY_PATH";
  r = talvo_export.run("--batch --script AB12", {{search, "/nonexistent"}});
  EXPECT_EQ(r.status, 0) << r.err;
  r = talvo_export.run("--batch --script CD34", {{search, bin()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("no other "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("archive entries: CD34/EXP/A1"), std::string::npos) << r.out;

  const std::filesystem::path lone =
      std::filesystem::path(TALVO_TEST_SCRATCH) / ("lone-program-" + std::to_string(platform::process_id()));
  std::filesystem::remove_all(lone);
  std::filesystem::create_directories(lone);
  const auto exe = std::filesystem::path(talvo_export.path()).filename();
  std::filesystem::copy_file(talvo_export.path(), lone / exe);
  const auto copy =
      tt::SuiteProgram::at((lone / exe).lexically_normal().make_preferred().string(), tt::ErrorOutput::apart);
  for (const char* mode : {"", "--script "}) {
    r = copy.run("--batch " + std::string(mode) + "AB12", {{search, bin()}});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_NE(r.err.find(library), std::string::npos) << mode << r.err;
  }
  std::filesystem::copy_file(bin() + library, lone / library);
  r = copy.run("--batch --script AB12", {{search, "/nonexistent"}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::filesystem::remove_all(lone);

  std::filesystem::remove(talvo::platform::host_path("c:/talvo/Preferences/Settings/paths.nin"));
  EXPECT_EQ(talvo_export.run("--batch AB12").status, 4);
  EXPECT_EQ(talvo_export.run("--list AB12").status, 4);
}

// The installer's check of a key suffix: the file read as the programs read
// studykey.nin, so what the settings reader takes for a comment or changes is
// refused; another valid suffix than the one already set is refused too. No
// suffix is ever printed.
TEST(ExportCli, KeySettingCheckIsTheProgramsOwnRule) {
  tt::TempDrives drives;
  const auto file = drives.root() / "candidate.nin", existing = drives.root() / "studykey.nin";
  const auto check = [&](const std::string& text, const std::string& extra = "") {
    std::ofstream(file, std::ios::binary) << text;
    return talvo_export.run("--check-key-setting " + file.string() + extra);
  };
  struct Case {
    const char* text;
    int status;
  };
  const Case cases[] = {
      {"KeySuffix = dm7q\r\n", 0}, {"KeySuffix = DM7Q\r\n", 2},  {"KeySuffix = ;abc\r\n", 2},
      {"KeySuffix = abc\r\n", 2},  {"KeySuffix = abcde\r\n", 2}, {"", 2},
  };
  for (const Case& c : cases) {
    const auto r = check(c.text);
    EXPECT_EQ(r.status, c.status) << c.text << r.err;
    EXPECT_EQ(r.out + r.err == std::string() || r.err.find("abc") == std::string::npos, true) << r.err;
  }
  // The value must come back as given: here a reference to another option
  // gives a valid suffix, but not the one written.
  const auto given = drives.root() / "given.txt";
  std::ofstream(given, std::ios::binary) << "%(other)scd\r\n";
  EXPECT_EQ(check("Other = ab\r\nKeySuffix = %(other)scd\r\n").status, 0);
  EXPECT_EQ(check("Other = ab\r\nKeySuffix = %(other)scd\r\n", " --given " + given.string()).status, 2);
  std::ofstream(given, std::ios::binary) << "dm7q\r\n";
  EXPECT_EQ(check("KeySuffix = dm7q\r\n", " --given " + given.string()).status, 0);
  std::ofstream(existing, std::ios::binary) << "KeySuffix = dm7q\r\n";
  EXPECT_EQ(check("KeySuffix = dm7q\r\n", " --existing " + existing.string()).status, 0);
  const auto other = check("KeySuffix = zz9q\r\n", " --existing " + existing.string());
  EXPECT_EQ(other.status, 3);
  EXPECT_EQ(other.err.find("zz9q"), std::string::npos) << other.err;
  EXPECT_EQ(other.err.find("dm7q"), std::string::npos) << other.err;
  std::ofstream(existing, std::ios::binary) << "KeySuffix = ;abc\r\n";
  EXPECT_EQ(check("KeySuffix = dm7q\r\n", " --existing " + existing.string()).status, 3);
  EXPECT_EQ(check("KeySuffix = dm7q\r\n", " --existing " + (drives.root() / "none.nin").string()).status, 0);
  EXPECT_EQ(talvo_export.run("--check-key-setting " + file.string() + " --batch AB12").status, 64);
}
