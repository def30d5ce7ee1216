// Other processes share the data folder: one rebuilds Clients.index while
// another lists the clients; one adds files to a client's folders while the
// export of that client runs. Each side is a forked process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "export_fixture.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRun = std::chrono::milliseconds(1500);

// Runs `body` in a child process until `until`; the child's exit status
// tells whether every round succeeded.
template <typename Body>
pid_t run_child(Clock::time_point until, Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int status = 0;
    while (Clock::now() < until && status == 0) status = body() ? 0 : 1;
    ::_exit(status);
  }
  return pid;
}

int child_status(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Concurrency, ListsStayCompleteWhileAnotherProcessRebuildsTheIndex) {
  tt::ExportTree tree;
  for (int i = 0; i < 40; ++i) tree.add_client("client" + std::to_string(i), tt::kGuid, false);
  clients::SetEdict(tree.env);
  const clients::ClientIndex expected = clients::makeCDlist(no_progress(), tree.env);
  ASSERT_EQ(expected.size(), 40u);
  ASSERT_EQ(clients::NewClientIndexNeeded(no_progress(), tree.env, true), clients::kIndexOk);

  const auto until = Clock::now() + kRun;
  pid_t child = run_child(until, [&] {
    return clients::NewClientIndexNeeded(no_progress(), tree.env, true) == clients::kIndexOk;
  });
  ASSERT_GT(child, 0);
  int lists = 0, wrong = 0;
  while (Clock::now() < until) {
    ++lists;
    if (clients::_loadCdict(no_progress(), tree.env) != expected) ++wrong;
    if (clients::makeClist(no_progress(), false).size() != expected.size()) ++wrong;
  }
  EXPECT_EQ(child_status(child), 0);
  EXPECT_EQ(wrong, 0) << "of " << lists << " rounds";
  EXPECT_GT(lists, 1);
  // No work file is left behind.
  for (const auto& e : fs::directory_iterator(tree.host(tree.data())))
    EXPECT_FALSE(e.path().filename().string().starts_with("Clients.indexWORK")) << e.path();
}

TEST(Concurrency, ExportStaysValidWhileAnotherProcessAddsFiles) {
  tt::ExportTree tree;
  auto client = tree.add_client("C1");
  std::vector<std::string> rows;
  std::vector<std::string> contents;
  const char* folders[] = {"SMR", "AT", "EXP"};
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C1%06d.RAW", i + 1);
    contents.push_back(std::string(20000 + 1000 * i, static_cast<char>('a' + i)));
    rows.push_back(tree.add_file("C1", folders[i % 3], name, contents.back()));
    if (i % 2 == 0)
      tree.put(tree.data() + "/" + std::string(tt::kGuid) + "/" + folders[i % 3] + "/" +
                   std::string(tt::kGuid) + (name + 2),
               "sham " + std::to_string(i));
  }
  tree.put(tree.data() + "/C1/SMR/notes.txt", "notes");

  // The other process adds files, one round every few milliseconds, until it
  // is stopped (or has added 60 rounds, so the exports stay short).
  const auto until = Clock::time_point::max();
  int added = 0;
  pid_t child = run_child(until, [&] {
    if (added == 60) {
      ::pause();
      return true;
    }
    ++added;
    for (const char* folder : folders) {
      char name[32];
      std::snprintf(name, sizeof name, "C1%06d.RAW", 100000 + added);
      const std::string n = std::to_string(added);
      for (const std::string& file : {std::string("extra") + n + ".txt", std::string(name)}) {
        std::ofstream out(tree.host(tree.data() + "/C1/" + folder) / file, std::ios::binary);
        out << std::string(1000, 'x');
        out.flush();
        out << std::string(1000, 'y');
      }
      std::ofstream(tree.host(tree.data() + "/" + std::string(tt::kGuid) + "/" + folder) / ("more" + n)) << n;
    }
    ::usleep(10000);
    return true;
  });
  ASSERT_GT(child, 0);
  const fs::path first_extra = tree.host(tree.data() + "/C1/SMR") / "extra1.txt";
  for (int i = 0; i < 5000 && !fs::exists(first_extra); ++i) ::usleep(1000);

  for (int exports = 1; exports <= 3; ++exports) {
    SCOPED_TRACE(exports);
    auto r = do_lst(tt::marked(rows), client, tree.env, nullptr, tree.options());
    ASSERT_EQ(r.status, ExportStatus::written) << r.message;
    std::string error;
    auto sealed = SealedArchive::open(tree.host(r.archive), error);
    ASSERT_TRUE(sealed) << error;
    EXPECT_TRUE(sealed->has("C1/SMR/notes.txt"));
    EXPECT_TRUE(sealed->has("C1/SMR/extra1.txt"));
    const auto problems = verify_archive(*sealed, tt::key_of("Foo"));
    EXPECT_TRUE(problems.empty()) << problems.front();
    const fs::path out = tree.drives.root() / ("out" + std::to_string(exports));
    const auto extracted = extract_archive(*sealed, tt::key_of("Foo"), out);
    EXPECT_TRUE(extracted.empty()) << extracted.front();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string name = rows[i].substr(rows[i].find("C1\\"));
      std::string rel = name;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      EXPECT_EQ(text_of(out / rel), contents[i]) << rel;
    }
    sealed.reset();
    fs::remove(tree.host(r.archive));
    fs::remove_all(out);
  }
  // Still adding files, not ended by a failure of its own.
  ::kill(child, SIGKILL);
  EXPECT_EQ(child_status(child), 128 + SIGKILL);
}
