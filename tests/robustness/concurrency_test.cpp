// Other processes share the data folder: one rebuilds Clients.index while
// another lists the clients; one adds files to a client's folders while the
// export of that client runs. The other side is this test program started
// again for the one test, with TALVO_CONCURRENT_CHILD naming a file beside
// the drive folder: the child creates "<file>.running" once it runs and
// stops at "<file>.stop".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "export_fixture.h"
#include "platform/environment.h"
#include "platform/host_names.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/child_test.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;
namespace tt = talvo::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kRun = std::chrono::milliseconds(1500);
const char* const kFolders[] = {"SMR", "AT", "EXP"};

fs::path with_suffix(fs::path p, const char* suffix) { return p += suffix; }

bool appears_within(const fs::path& file, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  std::error_code ec;
  while (!fs::exists(file, ec)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// In the child: the signal file's name, when this process is one.
std::optional<fs::path> child_signal() {
  auto v = platform::environment_value("TALVO_CONCURRENT_CHILD");
  if (!v) return std::nullopt;
  return platform::path_from_bytes(*v);
}

// The child's part: `round` over and over until the parent stops it; the
// exit status tells whether every round succeeded.
template <typename Round>
[[noreturn]] void child_rounds(const fs::path& signal, Round round) {
  std::ofstream(with_suffix(signal, ".running")) << "running\n";
  int status = 0;
  std::error_code ec;
  while (status == 0 && !fs::exists(with_suffix(signal, ".stop"), ec)) status = round() ? 0 : 1;
  std::_Exit(status);
}

// Starts this program for the running test, as the child whose signal file
// is `signal`.
std::optional<tt::ChildProcess> start_child(const fs::path& signal) {
  return talvo::testing::start_this_test("TALVO_CONCURRENT_CHILD", platform::bytes_from_path(signal));
}

// The parent's part: the child started, and running once constructed.
class Child {
 public:
  explicit Child(const tt::ExportTree& tree)
      : signal_(with_suffix(tree.drives.root(), ".child")), process_(start_child(signal_)) {
    running_ = process_ && appears_within(with_suffix(signal_, ".running"), std::chrono::seconds(60));
  }
  ~Child() {
    std::error_code ec;
    fs::remove(with_suffix(signal_, ".running"), ec);
    fs::remove(with_suffix(signal_, ".stop"), ec);
  }
  bool running() const { return running_; }
  // Asks the child to stop after its round and waits: its exit status.
  std::optional<int> stop() {
    std::ofstream(with_suffix(signal_, ".stop")) << "stop\n";
    return process_->wait();
  }
  tt::ChildProcess& process() { return *process_; }

 private:
  fs::path signal_;
  std::optional<tt::ChildProcess> process_;
  bool running_ = false;
};

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Concurrency, ListsStayCompleteWhileAnotherProcessRebuildsTheIndex) {
  if (auto signal = child_signal()) {
    Edict env;  // the parent's tree's, without making it (that writes files)
    env.values = {{"PROGRAMPATH", "c:/Talvo"},
                  {"DATAPATH", "c:/Talvo/Clients"},
                  {"EXPORTPATH", "c:/Talvo/Export"},
                  {"FIXFONT", "Lucida Console 11"}};
    clients::SetEdict(env);
    child_rounds(*signal, [&] {
      return clients::NewClientIndexNeeded(no_progress(), env, true) == clients::kIndexOk;
    });
  }
  tt::ExportTree tree;
  for (int i = 0; i < 40; ++i) tree.add_client("client" + std::to_string(i), tt::kGuid, false);
  clients::SetEdict(tree.env);
  const clients::ClientIndex expected = clients::makeCDlist(no_progress(), tree.env);
  ASSERT_EQ(expected.size(), 40u);
  ASSERT_EQ(clients::NewClientIndexNeeded(no_progress(), tree.env, true), clients::kIndexOk);

  Child child(tree);
  ASSERT_TRUE(child.running());
  const auto until = Clock::now() + kRun;
  int lists = 0, wrong = 0;
  while (Clock::now() < until) {
    ++lists;
    if (clients::_loadCdict(no_progress(), tree.env) != expected) ++wrong;
    if (clients::makeClist(no_progress(), false).size() != expected.size()) ++wrong;
  }
  EXPECT_EQ(child.stop(), std::optional<int>(0));
  EXPECT_EQ(wrong, 0) << "of " << lists << " rounds";
  EXPECT_GT(lists, 1);
  // No work file is left behind.
  for (const auto& e : fs::directory_iterator(tree.host(tree.data())))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

TEST(Concurrency, ExportStaysValidWhileAnotherProcessAddsFiles) {
  if (auto signal = child_signal()) {
    // Adds files, one round every few milliseconds, until it is killed (or
    // has added 60 rounds, so the exports stay short).
    int added = 0;
    const std::string data = "c:/Talvo/Clients";
    child_rounds(*signal, [&] {
      if (added == 60) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
      }
      ++added;
      for (const char* folder : kFolders) {
        char name[32];
        std::snprintf(name, sizeof name, "C1%06d.RAW", 100000 + added);
        const std::string n = std::to_string(added);
        const fs::path live = platform::host_path(data + "/C1/" + folder);
        for (const std::string& file : {std::string("extra") + n + ".txt", std::string(name)}) {
          std::ofstream out(live / file, std::ios::binary);
          out << std::string(1000, 'x');
          out.flush();
          out << std::string(1000, 'y');
        }
        std::ofstream(platform::host_path(data + "/" + std::string(tt::kGuid) + "/" + folder) / ("more" + n))
            << n;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return true;
    });
  }
  tt::ExportTree tree;
  ASSERT_EQ(tree.data(), "c:/Talvo/Clients");  // as the child has it
  auto client = tree.add_client("C1");
  std::vector<std::string> rows;
  std::vector<std::string> contents;
  for (int i = 0; i < 6; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C1%06d.RAW", i + 1);
    contents.push_back(std::string(20000 + 1000 * i, static_cast<char>('a' + i)));
    rows.push_back(tree.add_file("C1", kFolders[i % 3], name, contents.back()));
    if (i % 2 == 0)
      tree.put(tree.data() + "/" + std::string(tt::kGuid) + "/" + kFolders[i % 3] + "/" +
                   std::string(tt::kGuid) + (name + 2),
               "sham " + std::to_string(i));
  }
  tree.put(tree.data() + "/C1/SMR/notes.txt", "notes");

  Child child(tree);
  ASSERT_TRUE(child.running());
  const fs::path first_extra = tree.host(tree.data() + "/C1/SMR") / "extra1.txt";
  ASSERT_TRUE(appears_within(first_extra, std::chrono::seconds(30)));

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
  child.process().kill();
  EXPECT_FALSE(child.process().wait().has_value());
}
