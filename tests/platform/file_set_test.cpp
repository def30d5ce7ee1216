#include "platform/file_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "platform/file_writer.h"
#include "platform/paths.h"
#include "platform/work_names.h"
#include "support/shell_command.h"
#include "support/temp_drives.h"

using namespace talvo::platform;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file below `dir`, name -> content.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path());
  return out;
}

NewFile text_file(const fs::path& target, std::string text) {
  return {target, stream_fill([text = std::move(text)](std::ostream& out) { out << text; }), {}};
}

// Whichever step fails, the target keeps its old content and no work file stays.
TEST(PlaceFile, LeavesTheTargetWholeOnEveryFailedStep) {
  talvo::testing::TempDrives drives;
  const std::string big(200000, 'n');  // more than one buffer's worth: several write steps
  drives.write("c/d/t.txt", "old");
  ASSERT_TRUE(place_file(suite_file("c:/d/t.txt", [&](std::ostream& o) { o << "seed"; })));
  const fs::path dir = host_path("c:/d");
  std::uint64_t failed_runs = 0;
  for (std::uint64_t k = 1;; ++k) {
    PlacedFile r;
    bool fired = false;
    {
      faults::Scope armed(k, ENOSPC);
      r = place_file(suite_file("c:/d/t.txt", [&](std::ostream& o) { o << big; }));
      fired = faults::fired();
    }
    if (!fired) break;
    ++failed_runs;
    EXPECT_FALSE(r) << "step " << k;
    EXPECT_EQ(r.code, ENOSPC) << "step " << k;
    EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{{"t.txt", "seed"}})) << "step " << k;
  }
  EXPECT_GE(failed_runs, 8u);  // create, 4 writes, sync, close, rename
}

// Three files placed over two old ones, the last target a folder (a file
// cannot take its place). What each way of placing leaves in the folder.
TEST(PlaceFiles, WhatAFailedSetLeaves) {
  struct Case {
    const char* name;
    PlaceOptions options;
    std::map<std::string, std::string> after;  // the regular files of the folder
    std::size_t placed;                        // files reported placed
  };
  const Case cases[] = {
      {"each file alone", {}, {{"a", "new a"}, {"b", "new b"}}, 2},
      {"durable once", {.durability = Durability::once}, {{"a", "new a"}, {"b", "new b"}}, 2},
      {"all or none", {.all_or_none = true}, {{"a", "old a"}}, 0},
      {"all or none, refusing taken names",
       {.existing = Existing::refuse, .all_or_none = true},
       {{"a", "old a"}},
       0},
  };
  for (const Case& c : cases) {
    talvo::testing::TempDrives drives;
    const fs::path dir = drives.drive('c') / "out";
    fs::create_directories(dir / "c" / "inside");
    drives.write("c/out/a", "old a");
    std::vector<NewFile> files{text_file(dir / "a", "new a"), text_file(dir / "b", "new b"),
                               text_file(dir / "c", "new c")};
    const auto r = place_files(std::move(files), c.options);
    EXPECT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(files_in(dir), c.after) << c.name;
    EXPECT_TRUE(fs::is_directory(dir / "c" / "inside")) << c.name;
    std::size_t placed = 0;
    for (const auto& f : r.files) placed += static_cast<bool>(f);
    EXPECT_EQ(placed, c.placed) << c.name;
    EXPECT_EQ(r.first_failure().stage, WriteStage::replace) << c.name;
  }
}

// A drive without hard links (FAT32 or exFAT, as on a USB stick; an SMB
// share through smbnetfs) refuses the second name that keeps an old file of
// an all-or-none set: the old file is moved aside instead, and the set is
// placed whole. The systems say "not permitted" or "not supported".
// A large set placed with one sync is synced behind its writing as well; a
// sync behind that fails fails the set, though the last sync succeeds (the
// system tells a device's error to one sync only), and no file takes its name.
TEST(PlaceFiles, ASetWhoseSyncBehindFailsIsNotPlaced) {
  if (!FileWriter::flushes_behind()) GTEST_SKIP() << "files are synced one by one on this host";
  talvo::testing::TempDrives drives;
  const fs::path dir = host_path("c:/d");
  fs::create_directories(dir);
  // Files smaller than a file's own stretch, together larger than the set's.
  const std::vector<std::uint8_t> part(FileWriter::kFlushBehindEvery / 3 + 1, 0x5a);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    if (failing) faults::fail_steps_of(faults::Step::sync, 1, EIO);
    std::vector<NewFile> set;
    for (int i = 0; i < 3; ++i) set.push_back({dir / ("part" + std::to_string(i)), bytes_fill(part), {}});
    // Written once the sync behind the first three has been made.
    set.push_back({dir / "last.txt",
                   [failing](FileWriter& out) {
                     for (int i = 0; failing && !faults::fired() && i < 1000; ++i)
                       std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     return out.write(std::string_view("last"));
                   },
                   {}});
    const auto placed = place_files(std::move(set), {.durability = Durability::once});
    faults::disarm();
    ASSERT_EQ(placed.files.size(), 4u);
    for (const auto& f : placed.files) EXPECT_EQ(bool(f), !failing) << f.error;
    if (failing) {
      EXPECT_EQ(placed.files[0].code, EIO);
      EXPECT_TRUE(files_in(dir).empty()) << files_in(dir).size() << " files left";
    } else {
      EXPECT_EQ(files_in(dir).size(), 4u);
      for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
    }
  }
}

TEST(PlaceFiles, AllOrNoneWithoutHardLinksMovesTheOldFilesAside) {
  for (int refusal : {EPERM, EOPNOTSUPP}) {
    std::uint64_t link_steps = 0;
    for (std::uint64_t k = 1;; ++k) {
      talvo::testing::TempDrives drives;
      const fs::path dir = drives.drive('c') / "out";
      drives.write("c/out/a", "old a");
      drives.write("c/out/b", "old b");
      std::vector<NewFile> files{text_file(dir / "a", "new a"), text_file(dir / "b", "new b")};
      PlaceResult r;
      bool fired = false, link = false;
      {
        faults::Scope armed(k, refusal);
        r = place_files(std::move(files), {.all_or_none = true});
        fired = faults::fired();
        link = fired && faults::failed_step() == faults::Step::link;
      }
      if (!fired) break;
      if (!link) continue;
      ++link_steps;
      EXPECT_TRUE(r.ok()) << refusal << ", step " << k;
      EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{{"a", "new a"}, {"b", "new b"}}))
          << refusal << ", step " << k;
    }
    EXPECT_EQ(link_steps, 2u) << refusal;  // one second name per old file
  }
}

TEST(PlaceFiles, ATakenNameIsRefusedOrReplacedAndAnUnplacedFileCanBeKept) {
  talvo::testing::TempDrives drives;
  const fs::path dir = drives.drive('c') / "out";
  drives.write("c/out/a", "old a");

  const auto refused = place_file(text_file(dir / "a", "new a"), {.existing = Existing::refuse});
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.code, EEXIST);
  EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{{"a", "old a"}}));

  EXPECT_TRUE(place_file(text_file(dir / "a", "new a")));
  EXPECT_EQ(files_in(dir), (std::map<std::string, std::string>{{"a", "new a"}}));

  fs::create_directories(dir / "b" / "inside");
  const auto kept = place_file(text_file(dir / "b", "new b"), {.keep_unplaced = true});
  EXPECT_EQ(kept.stage, WriteStage::replace);
  const auto left = files_in(dir);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left.rbegin()->first, fs::path(work_name_host(dir / "b")).filename().string());
  EXPECT_EQ(left.rbegin()->second, "new b");
}

// A name held by a folder, a FIFO, a device node or a link is never replaced,
// whichever way the file is placed: the placing fails as for a taken name,
// the thing under the name stays what it was (a link still a link, what it
// names unchanged), and no work file is left. Kinds the host cannot make
// here (a FIFO or a device node under Windows, a device node without root)
// are passed over.
TEST(PlaceFiles, ATargetThatIsNotARegularFileIsNeverReplaced) {
  struct Kind {
    const char* name;
    std::string (*make)(const fs::path& dir);  // a shell command; empty: made here
  };
  const Kind kinds[] = {
      {"folder", nullptr},
      {"fifo", [](const fs::path& d) { return "mkfifo '" + (d / "t").string() + "'"; }},
      {"device", [](const fs::path& d) { return "mknod '" + (d / "t").string() + "' c 1 3"; }},
      {"link to a file", nullptr},
      {"dangling link", nullptr},
  };
  const PlaceOptions ways[] = {{},
                               {.existing = Existing::refuse},
                               {.all_or_none = true},
                               {.durability = Durability::once, .all_or_none = true}};
  for (const Kind& kind : kinds) {
    for (const PlaceOptions& way : ways) {
      SCOPED_TRACE(::testing::Message() << kind.name << ", all or none " << way.all_or_none << ", refuse "
                                        << (way.existing == Existing::refuse));
      talvo::testing::TempDrives drives;
      const fs::path dir = drives.drive('c') / "out";
      fs::create_directories(dir);
      drives.write("c/out/old", "old");
      const fs::path t = dir / "t";
      std::error_code ec;
      const std::string k = kind.name;
      if (k == "folder") fs::create_directories(t / "inside");
      if (k == "link to a file") fs::create_symlink(dir / "old", t, ec);
      if (k == "dangling link") fs::create_symlink(dir / "missing", t, ec);
      if (kind.make && talvo::testing::run_shell(kind.make(dir) + " 2>&1").status != 0)
        ec = std::make_error_code(std::errc::not_supported);
      if (ec || !fs::exists(fs::symlink_status(t))) {
        std::cout << kind.name << ": cannot be made here, passed over\n";
        continue;
      }
      const auto before = fs::symlink_status(t).type();
      // With all or none, a regular file placed beside it stays as it was too.
      std::vector<NewFile> files{text_file(dir / "old", "new"), text_file(t, "new t")};
      const auto r = place_files(std::move(files), way);
      const PlacedFile& f = r.files[1];
      EXPECT_FALSE(f);
      EXPECT_EQ(f.code, EEXIST);
      EXPECT_THAT(f.error, ::testing::HasSubstr("not a regular file"));
      EXPECT_EQ(fs::symlink_status(t).type(), before);
      // What a link names is never written through; a folder keeps its content.
      const bool replaced = !way.all_or_none && way.existing == Existing::replace;
      EXPECT_EQ(slurp(dir / "old"), replaced ? "new" : "old");
      if (k == "folder") {
        EXPECT_TRUE(fs::is_directory(t / "inside"));
      }
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"old", "t"}));
    }
  }
}

// The tag of work names is the process's id and random bits, so that another
// workstation's process of the same id never shares it; a forked child,
// which starts with its parent's memory, makes its own.
TEST(WorkNames, AForkedChildMakesItsOwnTag) {
  const std::string mine = process_tag();
  EXPECT_TRUE(std::regex_match(mine, std::regex(std::to_string(process_id()) + "-[0-9a-f]{8}"))) << mine;
  EXPECT_EQ(process_tag(), mine);
  EXPECT_EQ(work_name("c:/Talvo/Clients.index"), "c:/Talvo/Clients.index." + mine + ".part");
  EXPECT_EQ(reservation_name("c:/Export/C1_sece.zip"), "c:/Export/C1_sece.zip.part");

  const auto random_part = [](const std::string& tag) { return tag.substr(tag.find('-')); };
  EXPECT_EXIT(std::exit(random_part(process_tag()) != random_part(mine) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
