// Names holding bytes above 127, as the suite spells them (Latin-1 bytes; on
// Windows the ANSI code page): the listings, the SUM loader, the export and
// the readers of archives open the files such names give, and an archive
// keeps a copied file's name byte for byte, on Linux and on Windows alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "clients/archive_clients.h"
#include "export_fixture.h"
#include "formats/sum/loader.h"
#include "platform/host_names.h"
#include "samples/sum_builder.h"
#include "sessions/session_list.h"
#include "support/zip_maker.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;

namespace {
const std::string kE = "\xE9";  // e acute
}  // namespace

TEST(Latin1Names, FoldersFilesAndArchivesOpenUnderTheirNames) {
  tt::ExportTree tree("c:/Talvo/Cli" + kE + "nts");
  tree.env.values["EXPORTPATH"] = "c:/Talvo/Export" + kE;
  fs::create_directories(tree.host(tree.exports()));
  auto client = tree.add_client("C1");
  const std::string raw = tree.add_file("C1", "SMR", "C1000001.RAW", "live bytes");
  tree.add_file("C1", "SMR", "caf" + kE + ".txt", "notes");
  samples::SumBuilder sum;
  sum.data(0, 5);
  const std::string sum_path =
      tree.add_file("C1", "SMR", "C1000002.SUM", std::string(sum.bytes().begin(), sum.bytes().end()));

  auto rows = sessions::RawSumFilelist(tree.data() + "\\C1", std::nullopt, true);
  const auto listed = [&](const std::string& name) {
    const std::string path = tree.data() + "\\C1\\SMR\\" + name;
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.path == path; });
  };
  EXPECT_TRUE(listed("C1000001.RAW"));
  EXPECT_TRUE(listed("C1000002.SUM"));
  EXPECT_TRUE(sum::get_sum_file(sum_path));

  auto r = do_lst(tt::marked({raw}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  EXPECT_EQ(r.archive, "c:/Talvo/Export" + kE + "/C1_sece.zip");
  std::string error;
  auto sealed = SealedArchive::open(tree.host(r.archive), error);
  ASSERT_TRUE(sealed) << error;
  const auto& names = sealed->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "C1/SMR/caf" + kE + ".txt"), names.end());
  EXPECT_TRUE(verify_archive(*sealed, tt::key_of("Foo")).empty());

  // A client archive in a folder of such a name.
  const std::string zip = "c:/Talvo/Archiv" + kE + "/C1.zip";
  fs::create_directories(tree.host("c:/Talvo/Archiv" + kE));
  ASSERT_TRUE(tt::make_zip(tree.host(zip), {{"C1/CLIENT.", "[client]\nclientid=C1\n"},
                                            {"C1/SMR/C1000001.RAW", "not a recording"}}));
  EXPECT_EQ(clients::archive_record_text(zip), "[client]\nclientid=C1\n");
  EXPECT_FALSE(sessions::ArchiveRawSumFilelist(zip).empty());
}

// Extraction names each file by the bytes of its original name, as the export
// read them: on Windows through the ANSI code page, where 0x80 (the euro sign
// in code page 1252) is not what the C library's locale makes of it.
TEST(Latin1Names, ExtractionWritesTheNamesBytes) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1");
  const std::string folder = "Caf" + kE + "\x80";
  const std::string raw = tree.add_file("C1", folder, "C1000001.RAW", "live bytes");
  auto r = do_lst(tt::marked({raw}), client, tree.env, nullptr, tree.options());
  ASSERT_EQ(r.status, ExportStatus::written) << r.message;
  std::string error;
  auto sealed = SealedArchive::open(tree.host(r.archive), error);
  ASSERT_TRUE(sealed) << error;

  const fs::path out = tree.drives.root() / "out";
  EXPECT_EQ(extract_archive(*sealed, tt::key_of("Foo"), out), std::vector<std::string>{});
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out / "C1"))
    names.push_back(platform::bytes_from_path(e.path().filename()));
  EXPECT_NE(std::find(names.begin(), names.end(), folder), names.end());
  std::ifstream in(out / "C1" / platform::path_from_bytes(folder) / "C1000001.RAW", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "live bytes");
}
