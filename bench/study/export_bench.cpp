// Export of one client with 200 MB of session files, half with sham
// counterparts and half with decoys, beside the same work done with stock
// tools in the same run:
// - the stock pipeline: `openssl enc -bf-cbc` on each entry's bytes, then
//   `zip -1` of the results;
// - the cipher floor: the same `openssl enc` runs alone (each session's bytes
//   enciphered twice, on one core).
// The export runs in a child process, so its peak resident memory is its own.
// The archive of the last export is then checked and extracted with the
// reader (talvo-unseal verify and extract), each in a child process too.
// At the end the ratios are printed with the memory limit they are held to.
// Apart from that, verify and extract of an archive of 40,000 small entries
// (20,000 live files, each with its sham twin) show that their cost grows
// with the number of entries and no faster.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "../support/wall_times.h"
#include "cipher/bf_scheme.h"
#include "core/text.h"
#include "platform/attributes.h"
#include "platform/paths.h"
#include "study/archive_reader.h"
#include "study/archive_tag.h"
#include "study/archive_writer.h"
#include "study/key_memory.h"

namespace fs = std::filesystem;
using namespace talvo;
using namespace talvo::study;

namespace {

constexpr int kFiles = 50;
constexpr std::size_t kFileSize = 4u << 20;  // 50 x 4 MB = 200 MB, about a 30-minute session each
const std::string kGuid = "0123456789ABCDEFGHJKLMNPQR";
const std::string kStockKey = "0123456789abcdef0123456789abcdef";

// Session-like bytes: a slowly varying signal with noise (compresses somewhat).
void write_session(const fs::path& p, std::uint32_t seed) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  std::mt19937 rng(seed);
  std::string chunk(1 << 20, '\0');
  for (std::size_t done = 0; done < kFileSize; done += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); i += 2) {
      auto v =
          static_cast<std::int16_t>(1000.0 * std::sin(static_cast<double>(done + i) / 512.0) + (rng() % 64));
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
  std::vector<fs::path> files;
  std::vector<fs::path> counterparts;  // the sham file, or the live file for a decoy

  Tree() {
    fs::remove_all(root);
    setenv("TALVO_DRIVES", root.c_str(), 1);
    env.values = {
        {"PROGRAMPATH", "c:/Talvo"}, {"DATAPATH", "c:/Talvo/Clients"}, {"EXPORTPATH", "c:/Talvo/Export"}};
    const fs::path data = root / "c/Talvo/Clients";
    fs::create_directories(root / "c/Talvo/Export");
    fs::create_directories(root / "c/Talvo/BIN/Settings");
    std::ofstream(root / "c/Talvo/BIN/Settings/smoptns.nin") << "StudyName = Bench\n";
    fs::create_directories(data / "BC01" / "SMR");
    std::ofstream(data / "BC01" / "CLIENT.") << "[client]\r\nclientid=BC01\r\nxguid=" << kGuid << "\r\n";
    std::ofstream(data / "BC01" / "SMR" / "STAGES.8") << std::string(2000, 's');
    std::ofstream(data / "BC01" / "SMR" / "notes.txt") << std::string(5000, 'n');
    rows.push_back({1, 0, "SMR        ", "c:/Talvo/Clients/BC01\\SMR", 0, 0});
    const fs::path sham = data / kGuid;
    for (int i = 1; i <= kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%06d.RAW", i);
      files.push_back(data / "BC01" / "SMR" / ("BC01" + std::string(name)));
      write_session(files.back(), static_cast<std::uint32_t>(i));
      rows.push_back({0, 1, "row", "c:/Talvo/Clients/BC01\\SMR\\BC01" + std::string(name), i, 0});
      if (i <= kFiles / 2) {
        counterparts.push_back(sham / "SMR" / (kGuid + name));
        write_session(counterparts.back(), 1000u + static_cast<std::uint32_t>(i));
      } else {
        counterparts.push_back(files.back());
      }
    }
    std::ofstream(sham / "CLIENT.") << "[client]\nclientid=" << kGuid << "\nxguid=" << kGuid << "\n";
    platform::set_hidden_system("c:/Talvo/Clients/" + kGuid, platform::kAttrHidden);
    // The tree's bytes go to the disk now, not during a timed run: the
    // extraction's flush of the file system would wait for them.
    ::sync();
  }
  // TALVO_BENCH_KEEP=1 keeps the tree and the last archive, to profile a reader on them.
  ~Tree() {
    if (!std::getenv("TALVO_BENCH_KEEP")) fs::remove_all(root);
  }

  void clear_exports() {
    for (const auto& e : fs::directory_iterator(root / "c/Talvo/Export")) fs::remove_all(e.path());
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

// The openssl command of one entry's bytes.
std::string openssl(const fs::path& in, const std::string& out) {
  return "openssl enc -bf-cbc -provider legacy -provider default -K " + kStockKey +
         " -iv 0000000000000000 -nopad -in " + in.string() + " -out " + out + "; ";
}

double peak_rss_mb = 0, verify_rss_mb = 0, extract_rss_mb = 0;
double child_cpu_s = 0;  // CPU seconds of the last child, whatever else the machine runs
const std::string kArchive = "c:/Talvo/Export/BC01_sece.zip";

// Runs `work` in a child process; false when it fails. Its peak resident
// memory in MB goes to `rss_mb`.
bool in_child(const std::function<bool()>& work, double& rss_mb) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  rss_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  child_cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Export(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    state.PauseTiming();
    t.clear_exports();  // the last archive stays for the reader's benchmarks
    state.ResumeTiming();
    const bool ok = in_child(
        [&] {
          ExportOptions o;
          o.encode = &cipher::bf_encode;
          o.encode_threadsafe = true;
          o.key_suffix = "bn4q";
          return do_lst(t.rows, {{"client.clientid", "BC01"}, {"client.xguid", kGuid}}, t.env, nullptr, o)
                     .status == ExportStatus::written;
        },
        peak_rss_mb);
    if (!ok) state.SkipWithError("the export failed");
  }
  state.counters["peak_RSS_MB"] = peak_rss_mb;
  state.counters["child_CPU_s"] = child_cpu_s;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

std::unique_ptr<SealedArchive> open_export() {
  std::string error;
  auto a = SealedArchive::open(platform::host_path(kArchive), error);
  if (!a) std::fprintf(stderr, "%s\n", error.c_str());
  return a;
}

void BM_Verify(benchmark::State& state) {
  for (auto _ : state) {
    const bool ok = in_child(
        [] {
          auto a = open_export();
          return a && verify_archive(*a, key_from_study("Bench", "bn4q")).empty();
        },
        verify_rss_mb);
    if (!ok) state.SkipWithError("verify failed");
  }
  state.counters["peak_RSS_MB"] = verify_rss_mb;
  state.counters["child_CPU_s"] = child_cpu_s;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_Extract(benchmark::State& state) {
  const fs::path out = tree().root / "extracted";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    ::sync();
    state.ResumeTiming();
    const bool ok = in_child(
        [&] {
          auto a = open_export();
          return a && extract_archive(*a, key_from_study("Bench", "bn4q"), out).empty();
        },
        extract_rss_mb);
    if (!ok) state.SkipWithError("extract failed");
  }
  fs::remove_all(out);
  state.counters["peak_RSS_MB"] = extract_rss_mb;
  state.counters["child_CPU_s"] = child_cpu_s;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

// An archive of kPairs live files of 64 bytes, each followed by its sham
// twin, laid out as the export lays them out; its host path.
constexpr int kPairs = 20000;

std::string enciphered(const std::string& key, std::string text) {
  text.resize(round_up8(text.size()), '\0');
  cipher::bf_encode(key.c_str(), reinterpret_cast<unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  return text;
}

std::string dir_line(const std::string& entry, const std::string& name, std::size_t size, int attr) {
  std::string stretched = name;
  stretched.resize(128, 'Q');
  return entry + "," + std::to_string(name.size()) + "," + std::to_string(size) + ",1700000000," +
         std::to_string(attr) + "," + stretched + "\n";
}

const fs::path& many_entries() {
  static const fs::path path = [] {
    const fs::path p = tree().root / "many.zip";
    const std::string key = key_from_study("Bench", "bn4q");
    std::vector<std::pair<std::string, std::string>> entries;
    std::string directory;
    const std::string record = "[client]\nclientid=BC01\n";
    int sequence = 0;
    for (int i = 1; i <= kPairs; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "%06d", i);
      const std::string content = "session " + std::string(number) + std::string(49, 's');
      for (int sham = 0; sham < 2; ++sham) {
        const std::string entry = "BC01/SMR/A" + std::to_string(++sequence);
        const std::string name = sham ? kGuid + "\\SMR\\" + kGuid + number + ".RAW"
                                      : "BC01\\SMR\\BC01" + std::string(number) + ".RAW";
        entries.emplace_back(entry, enciphered(key, content));
        directory += dir_line(entry, name, content.size(), sham ? 18 : 0);
      }
      if (i == 1) {
        entries.emplace_back("BC01/B1", enciphered(key, record));
        directory += dir_line("BC01/B1", "BC01/client.", record.size(), 0);
      }
    }
    directory.pop_back();
    entries.emplace_back("DIRFILE", enciphered(key, directory));
    fs::remove(p);
    int err = 0;
    zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
    for (const auto& [name, bytes] : entries) {
      zip_source_t* source = z ? zip_source_buffer(z, bytes.data(), bytes.size(), 0) : nullptr;
      if (!source || zip_file_add(z, name.c_str(), source, 0) < 0) std::abort();
    }
    // Tagged as the export tags an archive: the comment's digits, then the tag.
    const std::string comment = tag_comment_placeholder();
    zip_set_archive_comment(z, comment.c_str(), static_cast<zip_uint16_t>(comment.size()));
    if (zip_close(z) != 0) std::abort();
    std::string error;
    const auto keys = cipher::archive_keys(key);
    const std::uint64_t covered = fs::file_size(p) - kTagDigits;
    const auto tag = keys ? tag_of_file(p, covered, keys->tag, error) : std::nullopt;
    if (!tag) std::abort();
    std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(covered));
    out.write(tag->data(), static_cast<std::streamsize>(tag->size()));
    if (!out) std::abort();
    return p;
  }();
  return path;
}

bool verify_many() {
  std::string error;
  auto a = SealedArchive::open(many_entries(), error);
  const auto problems =
      a ? verify_archive(*a, key_from_study("Bench", "bn4q")) : std::vector<std::string>{error};
  for (const auto& p : problems) std::fprintf(stderr, "%s\n", p.c_str());
  return a && problems.empty();
}

void BM_VerifyManyEntries(benchmark::State& state) {
  many_entries();
  double rss = 0;
  for (auto _ : state)
    if (!in_child(verify_many, rss)) state.SkipWithError("verify failed");
  state.counters["entries"] = 2 * kPairs;
  state.counters["child_CPU_s"] = child_cpu_s;
}

void BM_ExtractManyEntries(benchmark::State& state) {
  many_entries();
  const fs::path out = tree().root / "extracted-many";
  double rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    ::sync();
    state.ResumeTiming();
    const bool ok = in_child(
        [&] {
          std::string error;
          auto a = SealedArchive::open(many_entries(), error);
          return a && extract_archive(*a, key_from_study("Bench", "bn4q"), out).empty();
        },
        rss);
    if (!ok) state.SkipWithError("extract failed");
  }
  fs::remove_all(out);
  state.counters["entries"] = 2 * kPairs;
  state.counters["child_CPU_s"] = child_cpu_s;
}

// Each entry's bytes enciphered by openssl into a fresh work folder, then
// `finish` (a command run there, or nothing). False when a command failed.
bool stock_tools(const Tree& t, const std::string& folder, const std::string& finish) {
  const fs::path work = t.root / folder;
  fs::remove_all(work);
  fs::create_directories(work);
  std::string cmd = concat("set -e; cd ", work.string(), "; ");
  int n = 1;
  for (int i = 0; i < kFiles; ++i)
    for (const fs::path& src : {t.files[i], t.counterparts[i]})
      cmd += openssl(src, concat("A", std::to_string(n++)));
  cmd += finish;
  return std::system(cmd.c_str()) == 0;
}

void BM_StockPipeline(benchmark::State& state) {
  for (auto _ : state)
    if (!stock_tools(tree(), "stock", "zip -q -1 out.zip A*"))
      state.SkipWithError("the stock pipeline failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

void BM_CipherFloor(benchmark::State& state) {
  for (auto _ : state)
    if (!stock_tools(tree(), "floor", "")) state.SkipWithError("openssl failed");
  fs::remove_all(tree().root / "floor");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFiles * kFileSize);
}

// One key derivation in a child process of its own: its time is what one
// guess of a key suffix costs, its memory what each guess needs.
double derive_rss_mb = 0;
void BM_KeyDerivation(benchmark::State& state) {
  for (auto _ : state)
    if (!in_child([] { return cipher::archive_keys("NOITAVIREDq7x!").has_value(); }, derive_rss_mb))
      state.SkipWithError("no derivation");
}

}  // namespace

BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Export)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Verify)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Extract)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VerifyManyEntries)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExtractManyEntries)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_StockPipeline)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CipherFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  // As the programs do.
  talvo::study::key_derivation_on_huge_pages();
  benchmark::Initialize(&argc, argv);
  tree();  // built before anything is timed
  talvo::bench::WallTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const auto time_of = [&](std::string_view prefix) { return times.of(prefix); };
  const double ours = time_of("BM_Export"), stock = time_of("BM_StockPipeline"),
               floor = time_of("BM_CipherFloor");
  if (ours > 0 && stock > 0 && floor > 0) {
    const double limit = 4.0 * static_cast<double>(kFileSize) / 1048576.0 + 64.0;
    std::printf("export %.2f s, stock pipeline %.2f s, cipher floor %.2f s\n", ours, stock, floor);
    std::printf("throughput vs the stock pipeline: %.2fx (goal 3x)\n", stock / ours);
    std::printf("throughput vs the cipher floor:   %.2fx (goal 0.8x)\n", floor / ours);
    std::printf(
        "peak memory: %.1f MB (limit %.1f MB: 4 x the largest file + 64 MB, and 64 MB for each of the "
        "two key derivations made at once)\n",
        peak_rss_mb, limit + 128.0);
  }
  const double verify = time_of("BM_Verify"), extract = time_of("BM_Extract");
  if (ours > 0 && verify > 0 && extract > 0) {
    std::printf("verify %.2f s: %.2fx the export's time (goal <= 0.8x), peak memory %.1f MB\n", verify,
                verify / ours, verify_rss_mb);
    std::printf("extract %.2f s: %.2fx the export's time (goal <= 0.9x), peak memory %.1f MB\n", extract,
                extract / ours, extract_rss_mb);
  }
  if (const double derive = time_of("BM_KeyDerivation"); derive > 0) {
    // Suffixes of four printable ASCII characters with at least one of a-z.
    const double suffixes = std::pow(95.0, 4) - std::pow(69.0, 4);
    std::printf(
        "key derivation: %.3f s and %.1f MB (the child's peak) per key text: one guess of a suffix; "
        "all %.0f suffixes take %.0f core-days\n",
        derive, derive_rss_mb, suffixes, suffixes * derive / 86400.0);
  }
  const double verify_many = time_of("BM_VerifyManyEntries"), extract_many = time_of("BM_ExtractManyEntries");
  if (verify_many > 0) std::printf("verify of %d entries: %.2f s (goal <= 1 s)\n", 2 * kPairs, verify_many);
  if (extract_many > 0)
    std::printf("extract of %d entries: %.2f s (goal <= 10 s)\n", 2 * kPairs, extract_many);
  benchmark::Shutdown();
  return 0;
}
