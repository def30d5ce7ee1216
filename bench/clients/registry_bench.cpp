// The client index: building it by a scan of 10,000 client folders, and a
// plain client list read from it, whose cost is shown as the number of files
// opened, folders listed and attributes read per list. And the first list of
// 3,000 client records that predate GUIDs: the scan gives each one a GUID and
// writes it back (goal: 3 s on the development machine).
#include <benchmark/benchmark.h>

#include <memory>

#include "../support/bench_drives.h"
#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "platform/file_moves.h"
#include "platform/file_sync.h"
#include "platform/folders.h"
#include "samples/install_tree.h"

using namespace talvo;

namespace {

constexpr int kClients = 10000;

struct Tree {
  bench::BenchDrives drives{"registry"};
  samples::InstallTree tree;
  Tree() {
    for (int i = 0; i < kClients; ++i) {
      std::string code = "client" + std::to_string(i);
      tree.add_client(code, "Full Name " + std::to_string(i), "04HSPKA5CW4WW0938MKQKAWDVU");
      if (i % 3 == 0) tree.add_client_stages(code, "SMR", "8");
    }
    clients::SetEdict(tree.edict());
  }
};

Tree& tree() {
  static auto t = std::make_unique<Tree>();
  return *t;
}

void BM_ScanBuildsIndex(benchmark::State& state) {
  const Edict& edict = tree().tree.edict();
  platform::reset_io_counts();
  for (auto _ : state) {
    int rc = clients::NewClientIndexNeeded(no_progress(), edict, true);
    benchmark::DoNotOptimize(rc);
  }
  auto n = platform::io_counts();
  const double it = static_cast<double>(state.iterations());
  state.counters["clients"] = kClients;
  state.counters["files_opened"] = static_cast<double>(n.files_opened) / it;
  state.counters["folders_listed"] = static_cast<double>(n.folders_listed) / it;
  state.counters["attributes_read"] = static_cast<double>(n.attributes_read) / it;
}
BENCHMARK(BM_ScanBuildsIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainListFromIndex(benchmark::State& state) {
  clients::NewClientIndexNeeded(no_progress(), tree().tree.edict(), true);
  std::size_t lines = 0;
  platform::reset_io_counts();
  for (auto _ : state) {
    auto list = clients::makeClist(no_progress(), false);
    lines = list.size();
    benchmark::DoNotOptimize(list);
  }
  auto n = platform::io_counts();
  const double it = static_cast<double>(state.iterations());
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["files_opened"] = static_cast<double>(n.files_opened) / it;
  state.counters["folders_listed"] = static_cast<double>(n.folders_listed) / it;
  state.counters["attributes_read"] = static_cast<double>(n.attributes_read) / it;
}
BENCHMARK(BM_PlainListFromIndex)->Unit(benchmark::kMillisecond);

constexpr int kLegacyClients = 3000;

void BM_FirstListOfLegacyClients(benchmark::State& state) {
  bench::BenchDrives drives{"legacy"};
  samples::InstallTree legacy;
  clients::SetEdict(legacy.edict());
  std::size_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kLegacyClients; ++i)
      legacy.add_client("old" + std::to_string(i), "Olde Style " + std::to_string(i));  // no GUID
    platform::remove_file(legacy.data_path() + "\\" + std::string(clients::kIndexFile));
    // The records are on disk long before their first list: the sync of the
    // scan must not pay for writing them.
    platform::sync_file_system(legacy.data_path(), true);
    state.ResumeTiming();
    auto list = clients::makeClist(no_progress(), false);
    lines = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["clients"] = kLegacyClients;
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_FirstListOfLegacyClients)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
