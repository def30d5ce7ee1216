// The archive sink: libzip's writes of a new archive, every one of them made
// to fail in turn; no file is ever left under the archive's final name
// unless it is the complete archive.
#include "study/archive_sink.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "data_state.h"
#include "platform/faults.h"
#include "study/archive_writer.h"
#include "support/temp_drives.h"

using talvo::study::make_archive_sink;
namespace faults = talvo::platform::faults;
namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name, bytes;
  bool stored;  // uncompressed (keeps the large entry quick to write)
};

std::vector<Entry> entries() {
  std::mt19937 random(7);
  std::string noise(2'600'000, '\0');  // more than two buffers: several write steps
  for (char& c : noise) c = static_cast<char>(random());
  return {{"C1/SMR/A1", std::string(5000, 'a'), false},
          {"C1/B1", "[client]\nclientid=C1\n", false},
          {"C1/SMR/notes.txt", noise, true},
          {"DIRFILE", "", false}};
}

// Writes the archive through the sink; true when libzip reports it written.
bool write_archive(const fs::path& work, const fs::path& final_name, const std::vector<Entry>& list,
                   std::vector<fs::path> later = {}, fs::path* placed = nullptr) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = make_archive_sink(work, final_name, &error, std::move(later), placed);
  if (!sink) return false;
  zip_t* za = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!za) {
    zip_source_free(sink);
    return false;
  }
  for (const auto& e : list) {
    zip_source_t* src = zip_source_buffer(za, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t i = src ? zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (i < 0) {
      zip_source_free(src);
      zip_discard(za);
      return false;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(i), e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return false;
  }
  return true;
}

// True when `path` is a zip holding exactly `list`.
bool holds(const fs::path& path, const std::vector<Entry>& list) {
  int err = 0;
  zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!za) return false;
  bool ok = zip_get_num_entries(za, 0) == static_cast<zip_int64_t>(list.size());
  for (std::size_t i = 0; ok && i < list.size(); ++i) {
    zip_file_t* f = zip_fopen_index(za, i, 0);
    std::string got(list[i].bytes.size() + 1, '\0');
    const zip_int64_t n = f ? zip_fread(f, got.data(), got.size()) : -1;
    ok = f && n == static_cast<zip_int64_t>(list[i].bytes.size()) && got.compare(0, n, list[i].bytes) == 0 &&
         zip_get_name(za, i, 0) == list[i].name;
    if (f) zip_fclose(f);
  }
  zip_close(za);
  return ok;
}

}  // namespace

TEST(ArchiveSink, EveryFailedWriteStepLeavesNoArchiveUnderTheFinalName) {
  talvo::testing::TempDrives drives;
  const fs::path final_name = drives.drive('c') / "C1_sece.zip";
  const fs::path work = drives.drive('c') / "C1_sece.zip.part";
  const auto list = entries();

  std::uint64_t steps = 0;
  {
    faults::Scope counting;
    ASSERT_TRUE(write_archive(work, final_name, list));
    steps = faults::steps();
  }
  ASSERT_TRUE(holds(final_name, list));
  EXPECT_FALSE(fs::exists(work));
  ASSERT_GE(steps, 6u);  // create, writes, sync, close, link, remove
  ++talvo::testing::fault_tally().operations;

  for (int error : {ENOSPC, EIO}) {
    for (std::uint64_t k = 1; k <= steps; ++k) {
      fs::remove(final_name);
      bool written = false;
      faults::Step failed{};
      {
        faults::Scope armed(k, error);
        written = write_archive(work, final_name, list);
        failed = faults::failed_step();
      }
      ++talvo::testing::fault_tally().steps_failed;
      const std::string where = "step " + std::to_string(k) + " (" + faults::step_name(failed) + ")";
      if (written) {
        // Only the removal of the work name may fail after the archive is in place.
        EXPECT_EQ(failed, faults::Step::remove) << where;
        EXPECT_TRUE(holds(final_name, list)) << where;
        fs::remove(work);
        continue;
      }
      EXPECT_FALSE(fs::exists(final_name)) << where << ": a failed archive under the final name";
      fs::remove(work);  // the caller's reservation, given up
    }
  }
}

TEST(ArchiveSink, NeverReplacesAFileThatTookTheFinalName) {
  talvo::testing::TempDrives drives;
  const fs::path final_name = drives.write("c/C1_sece.zip", "someone else's");
  const fs::path work = drives.drive('c') / "C1_sece.zip.part";
  EXPECT_FALSE(write_archive(work, final_name, entries()));
  EXPECT_EQ(fs::file_size(final_name), 14u);
}

// Another workstation on a shared folder may take the reserved name (its
// share client still saw it free): the archive moves on to the next free
// name instead of being given up, and replaces nothing.
TEST(ArchiveSink, ANameTakenMeanwhileSendsTheArchiveToTheNextFreeOne) {
  talvo::testing::TempDrives drives;
  const fs::path final_name = drives.write("c/C1_sece.zip", "someone else's");
  const fs::path taken = drives.write("c/C1_0sece.zip", "and another");
  const fs::path free_name = drives.drive('c') / "C1_1sece.zip";
  const fs::path work = drives.drive('c') / "C1_sece.zip.part";
  fs::path placed;
  ASSERT_TRUE(write_archive(work, final_name, entries(), {taken, free_name}, &placed));
  EXPECT_EQ(placed, free_name);
  EXPECT_TRUE(holds(free_name, entries()));
  EXPECT_EQ(fs::file_size(final_name), 14u);
  EXPECT_EQ(fs::file_size(taken), 11u);
  EXPECT_FALSE(fs::exists(work));

  // With every name taken the archive is given up and its work file kept.
  EXPECT_FALSE(write_archive(work, final_name, entries(), {taken}, &placed));
  EXPECT_TRUE(fs::exists(work));
}

TEST(ArchiveName, ReservedByItsWorkFileAndPassedOverWhileOneExists) {
  talvo::testing::TempDrives drives;
  talvo::Edict env;
  env.values["EXPORTPATH"] = "c:/Export";
  const fs::path folder = drives.drive('c') / "Export";
  fs::create_directories(folder);
  std::ofstream(folder / "C1_sece.zip.part") << "left by an export that died";

  std::string why;
  const auto first = talvo::study::make_zfile_path("C1", env, &why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ(*first, "c:/Export/C1_0sece.zip");
  EXPECT_FALSE(fs::exists(folder / "C1_0sece.zip"));  // nothing under the name until the archive is complete
  EXPECT_TRUE(fs::exists(folder / "C1_0sece.zip.part"));
  EXPECT_EQ(talvo::study::make_zfile_path("C1", env, &why), "c:/Export/C1_1sece.zip");
}
