// Export of a client with 200 MB of session files, with and without a sham
// folder, beside the same work done with stock tools (openssl enc -bf-cbc on
// each entry's bytes, then zip -1 of the results). Reports the process's peak
// resident memory after each run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cipher/bf_scheme.h"
#include "export/archive_writer.h"
#include "platform/attributes.h"
#include "platform/paths.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;

namespace {

constexpr int kFiles = 20;
constexpr std::size_t kFileSize = 10u << 20;  // 20 x 10 MB = 200 MB
// Serves both as the client's xguid and as the name of its sham folder; sham files carry it as
// their prefix where the real ones carry BC01.
const std::string kGuid = "0123456789ABCDEFGHJKLMNPQR";

// ru_maxrss is in kilobytes on Linux, hence the division. It is a high-water mark that never
// falls, so a later run's figure also covers the earlier runs and the building of the tree.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Session-like bytes: a slowly varying signal with noise (compresses somewhat).
void write_session(const fs::path& p, std::uint32_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::mt19937 rng(seed);
  std::string chunk(1 << 20, '\0');
  for (std::size_t done = 0; done < kFileSize; done += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); i += 2) {
      // `done + i` carries the wave on across chunks. Values stay between -1000 and 1063, well
      // inside 16 bits, and are stored low byte first: -2 becomes FE FF.
      auto v = static_cast<std::int16_t>(1000.0 * std::sin((done + i) / 512.0) + (rng() % 64));
      chunk[i] = static_cast<char>(v & 0xff);
      chunk[i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

struct Tree {
  fs::path root = fs::absolute("bench-export-scratch");
  Edict env;
  sessions::RowList rows;
  std::vector<fs::path> files, sham_files;

  Tree() {
    fs::remove_all(root);
    // Must be set before suite paths are used: c:/Talvo then stands for root/c/Talvo, where the
    // files below are written.
    setenv("TALVO_DRIVES", root.c_str(), 1);
    env.values = {{"PROGRAMPATH", "c:/Talvo"}, {"DATAPATH", "c:/Talvo/Clients"}, {"EXPORTPATH", "c:/Talvo/Export"}};
    const fs::path data = root / "c/Talvo/Clients";
    fs::create_directories(root / "c/Talvo/Export");
    fs::create_directories(root / "c/Talvo/BIN/Settings");
    std::ofstream(root / "c/Talvo/BIN/Settings/smoptns.nin") << "StudyName = Bench\n";
    fs::create_directories(data / "BC01" / "SMR");
    std::ofstream(data / "BC01" / "CLIENT.") << "[client]\r\nclientid=BC01\r\nxguid=" << kGuid << "\r\n";
    // One row for the SMR folder, then one per file from the loop. The rows name the files by
    // suite path, while `files` holds the host paths of the same files.
    rows.push_back({1, 0, "SMR        ", "c:/Talvo/Clients/BC01\\SMR", 0, 0});
    for (int i = 1; i <= kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%06d.RAW", i);
      files.push_back(data / "BC01" / "SMR" / ("BC01" + std::string(name)));
      write_session(files.back(), static_cast<std::uint32_t>(i));
      rows.push_back({0, 1, "row", "c:/Talvo/Clients/BC01\\SMR\\BC01" + std::string(name), i, 0});
      // Only the path is recorded here; sham() writes the contents. Entry i is the counterpart of
      // files[i], a pairing BM_StockTools relies on, so both lists must grow together.
      sham_files.push_back(data / kGuid / "SMR" / (kGuid + name));
    }
  }
  ~Tree() { fs::remove_all(root); }

  void sham(bool on) {
    const fs::path folder = root / "c/Talvo/Clients" / kGuid;
    if (!on) {
      fs::remove_all(folder);
      return;
    }
    // Seeds 1000 to 1019 keep the sham bytes different from the real files, which use 1 to 20.
    // This loop also creates the folder, so it has to come before the CLIENT. file and the
    // attribute.
    for (int i = 0; i < kFiles; ++i) write_session(sham_files[i], 1000u + static_cast<std::uint32_t>(i));
    std::ofstream(folder / "CLIENT.") << "[client]\nclientid=" << kGuid << "\nxguid=" << kGuid << "\n";
    platform::set_hidden_system("c:/Talvo/Clients/" + kGuid, platform::kAttrHidden);
  }

  void clear_exports() {
    for (const auto& e : fs::directory_iterator(root / "c/Talvo/Export")) fs::remove_all(e.path());
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_Export(benchmark::State& state) {
  Tree& t = tree();
  t.sham(state.range(0) != 0);
  ExportOptions o;
  o.encode = &cipher::bf_encode;
  o.key_suffix = "bn4q";
  for (auto _ : state) {
    auto r = do_lst(t.rows, {{"client.clientid", "BC01"}, {"client.xguid", kGuid}}, t.env, nullptr, o);
    if (r.status != ExportStatus::written) state.SkipWithError(r.message.c_str());
    state.PauseTiming();
    // The size has to be read before clear_exports deletes the archive. Both happen with the timer
    // paused, so only do_lst is measured.
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(platform::host_path(r.archive))) / 1048576.0;
    t.clear_exports();
    state.ResumeTiming();
  }
  state.counters["peak_RSS_MB"] = peak_mb();
  // Counts the client's own files only, 20 x 10 MiB = 209,715,200 bytes per iteration, with or
  // without the sham folder. BM_StockTools counts alike.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

// The same entries made with stock tools: each file (and its counterpart)
// enciphered by openssl into a work folder, then one zip -1 of them all.
void BM_StockTools(benchmark::State& state) {
  Tree& t = tree();
  const bool sham = state.range(0) != 0;
  t.sham(sham);
  const fs::path work = t.root / "stock";
  const std::string key = "0123456789abcdef0123456789abcdef";
  for (auto _ : state) {
    fs::remove_all(work);
    fs::create_directories(work);
    // `set -e` stops the shell at the first openssl that fails; without it only the status of the
    // final zip would reach std::system.
    std::string cmd = "set -e; cd " + work.string() + "; ";
    int n = 1;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path counterpart = sham ? t.sham_files[i] : t.files[i];
      // Without a sham folder the file is its own counterpart, so both cases make 40 entries: A1
      // and A2 from the first file, A39 and A40 from the last. -nopad works because the file size
      // is a multiple of Blowfish's 8-byte block. OpenSSL 3 keeps Blowfish in its legacy provider,
      // and naming one provider means the default must be named too.
      for (const fs::path& src : {t.files[i], counterpart})
        cmd += "openssl enc -bf-cbc -provider legacy -provider default -K " + key +
               " -iv 0000000000000000 -nopad -in " + src.string() + " -out A" + std::to_string(n++) + "; ";
    }
    cmd += "zip -q -1 out.zip A*";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("stock pipeline failed");
  }
  fs::remove_all(work);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

}  // namespace

// Real time keeps the two comparable, since the stock tools run in child processes whose CPU time
// is not this process's.
BENCHMARK(BM_Export)->Arg(0)->Arg(1)->ArgName("sham")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StockTools)->Arg(0)->Arg(1)->ArgName("sham")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
