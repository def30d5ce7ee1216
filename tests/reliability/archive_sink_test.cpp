// The archive sink: libzip's writes of a new archive, every one of them made
// to fail in turn; no file is ever left under the archive's final name
// unless it is the complete archive.
#include "study/archive_sink.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "data_state.h"
#include "platform/faults.h"
#include "study/archive_tag.h"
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

const talvo::study::TagKey kTagKey = [] {
  talvo::study::TagKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(3 * i + 1);
  return k;
}();

// Writes the archive through the sink (tagged, with `tag`); true when libzip
// reports it written.
bool write_archive(const fs::path& work, const fs::path& final_name, const std::vector<Entry>& list,
                   std::vector<fs::path> later = {}, fs::path* placed = nullptr,
                   std::optional<talvo::study::TagKey> tag = std::nullopt) {
  zip_error_t error;
  zip_error_init(&error);
  const bool tagged = tag.has_value();
  zip_source_t* sink = make_archive_sink(work, final_name, &error, std::move(later), placed, tag);
  if (!sink) return false;
  zip_t* za = zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!za) {
    zip_source_free(sink);
    return false;
  }
  const std::string comment = talvo::study::tag_comment_placeholder();
  if (tagged &&
      zip_set_archive_comment(za, comment.c_str(), static_cast<zip_uint16_t>(comment.size())) != 0) {
    zip_discard(za);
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

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when the file ends with the tag, under kTagKey, of every byte before it.
bool tagged_right(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  if (bytes.size() < talvo::study::kTagDigits) return false;
  const std::size_t covered = bytes.size() - talvo::study::kTagDigits;
  const auto tag = talvo::study::tag_of_bytes(
      talvo::platform::as_bytes(std::string_view(bytes).substr(0, covered)), kTagKey);
  return tag && bytes.compare(covered, std::string::npos, *tag) == 0;
}

}  // namespace

TEST(ArchiveSink, EveryFailedWriteStepLeavesNoArchiveUnderTheFinalName) {
  talvo::testing::TempDrives drives;
  const fs::path final_name = drives.drive('c') / "C1_sece.zip";
  const fs::path work = drives.drive('c') / "C1_sece.zip.part";
  const auto list = entries();

  // A tagged archive is hashed on a thread of its own while it is written:
  // a failure at any step stops it as well.
  for (const bool tagged : {false, true}) {
    SCOPED_TRACE(tagged ? "tagged" : "untagged");
    const auto tag = tagged ? std::optional(kTagKey) : std::nullopt;
    fs::remove(final_name);
    std::uint64_t steps = 0;
    {
      faults::Scope counting;
      ASSERT_TRUE(write_archive(work, final_name, list, {}, nullptr, tag));
      steps = faults::steps();
    }
    ASSERT_TRUE(holds(final_name, list));
    EXPECT_TRUE(!tagged || tagged_right(final_name));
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
          written = write_archive(work, final_name, list, {}, nullptr, tag);
          failed = faults::failed_step();
        }
        ++talvo::testing::fault_tally().steps_failed;
        const std::string where = "step " + std::to_string(k) + " (" + faults::step_name(failed) + ")";
        if (written) {
          // Only the removal of the work name may fail after the archive is in place.
          EXPECT_EQ(failed, faults::Step::remove) << where;
          EXPECT_TRUE(holds(final_name, list)) << where;
          EXPECT_TRUE(!tagged || tagged_right(final_name)) << where;
          fs::remove(work);
          continue;
        }
        EXPECT_FALSE(fs::exists(final_name)) << where << ": a failed archive under the final name";
        fs::remove(work);  // the caller's reservation, given up
      }
    }
  }
}

// The tag is of the file's final bytes, however they were written: bytes
// written again after the sink took them as final (libzip only goes back to
// an entry's local header once its data is written; anything else) are
// hashed as they end up.
TEST(ArchiveSink, TheTagIsOfTheFinalBytesWhateverIsWrittenAgain) {
  struct Step {
    std::optional<std::uint64_t> seek;  // a seek, or else a write of `bytes`
    std::string bytes;
  };
  std::mt19937 random(11);
  std::string data(2'300'000, '\0');  // over two of the sink's buffers
  for (char& c : data) c = static_cast<char>(random());
  const std::string header(30, 'h'), patched(30, 'H'), tail(80, 'z');
  const std::uint64_t end1 = header.size() + data.size(), end2 = end1 + header.size() + 100;
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"entries as libzip writes them",
       {{{}, header},
        {{}, data},
        {0, ""},
        {{}, patched},
        {end1, ""},
        {{}, header},
        {{}, std::string(100, 'd')},
        {end1, ""},
        {{}, patched},
        {end2, ""},
        {{}, tail}}},
      {"a byte before the last header written again",
       {{{}, header},
        {{}, data},
        {end1 - 10, ""},
        {{}, "x"},
        {5, ""},
        {{}, "changed"},
        {end1, ""},
        {{}, tail}}},
      {"going back without writing", {{{}, header}, {{}, data}, {7, ""}, {end1, ""}, {{}, tail}}},
      {"a write across the bytes taken as final",
       {{{}, header},
        {{}, data},
        {1000, ""},
        {{}, "a"},
        {999, ""},
        {{}, std::string(5000, 'q')},
        {end1, ""},
        {{}, tail}}},
      {"the tail written again",
       {{{}, header}, {{}, data}, {end1, ""}, {{}, tail}, {end1 + 10, ""}, {{}, "again"}, {end1 + 80, ""}}},
  };
  talvo::testing::TempDrives drives;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path final_name = drives.drive('c') / "T_sece.zip";
    const fs::path work = drives.drive('c') / "T_sece.zip.part";
    fs::remove(final_name);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* sink = make_archive_sink(work, final_name, &error, {}, nullptr, kTagKey);
    zip_error_fini(&error);
    ASSERT_TRUE(sink);
    ASSERT_EQ(zip_source_begin_write(sink), 0);
    std::string expected;  // the file as the steps leave it
    std::uint64_t at = 0;
    for (const Step& step : c.steps) {
      if (step.seek) {
        ASSERT_EQ(zip_source_seek_write(sink, static_cast<zip_int64_t>(*step.seek), SEEK_SET), 0);
        at = *step.seek;
        continue;
      }
      ASSERT_EQ(zip_source_write(sink, step.bytes.data(), step.bytes.size()),
                static_cast<zip_int64_t>(step.bytes.size()));
      if (expected.size() < at + step.bytes.size()) expected.resize(at + step.bytes.size());
      expected.replace(at, step.bytes.size(), step.bytes);
      at += step.bytes.size();
    }
    ASSERT_EQ(zip_source_commit_write(sink), 0);
    zip_source_free(sink);
    const std::string written = file_bytes(final_name);
    ASSERT_EQ(written.size(), expected.size());
    const std::size_t covered = expected.size() - talvo::study::kTagDigits;
    EXPECT_TRUE(written.compare(0, covered, expected, 0, covered) == 0);
    EXPECT_TRUE(tagged_right(final_name));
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

// The tagger's thread is stopped when the tag is had and when the archive is
// given up, whatever it is doing then: many times over, as a wake-up lost
// once in a few hundred stops would hang an export for good.
TEST(FileTagger, StopsWhenFinishedOrGivenUpEveryTime) {
  talvo::testing::TempDrives drives;
  const auto path = drives.root() / "tagged.bin";
  std::string bytes(3 << 20, '\0');
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  std::ofstream(path, std::ios::binary) << bytes;
  const auto expected =
      talvo::study::tag_of_bytes(talvo::platform::as_bytes(std::string_view(bytes)), kTagKey);
  ASSERT_TRUE(expected);

  std::mutex m;
  std::condition_variable done_changed;
  bool done = false;
  int wrong = 0;
  std::thread rounds([&] {
    for (int round = 0; round < 400; ++round) {
      talvo::study::FileTagger tagger(path, kTagKey);
      tagger.settle(static_cast<std::uint64_t>(round % 7) << 19);
      if (round % 3 == 0) continue;  // given up: the destructor stops it
      std::string error;
      const auto tag = tagger.finish(bytes.size(), error);
      if (tag != expected) ++wrong;
    }
    std::lock_guard lock(m);
    done = true;
    done_changed.notify_all();
  });
  std::unique_lock lock(m);
  if (!done_changed.wait_for(lock, std::chrono::minutes(2), [&] { return done; })) {
    ADD_FAILURE() << "a tagger's thread did not stop";
    std::_Exit(1);  // the hung thread cannot be joined
  }
  lock.unlock();
  rounds.join();
  EXPECT_EQ(wrong, 0);
}
