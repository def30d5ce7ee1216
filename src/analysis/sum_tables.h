#pragma once
// SUM session → tables a statistician opens directly: the per-second series
// (one row per second, a column per stream of each series), the events and
// periods (one row per value), both tab-separated with a header row, and a
// short JSON sidecar with the session's facts. The session record is the
// SUM loader's; the files are written under work names and moved into place
// only when all three are complete.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "formats/sum/sum_file.h"

namespace talvo::analysis {

enum class TablesFailure { none, cannot_open, refused, cannot_write };

struct TablesResult {
  bool ok = false;
  TablesFailure failure = TablesFailure::none;
  std::string error;
  std::vector<std::filesystem::path> files;  // series, events, sidecar
  std::vector<std::string> warnings;         // blocks that overlap earlier ones
};

struct TablesOptions {
  bool replace = true;  // replace existing tables; otherwise an existing one is an error
};

// Writes <stem>_series.tsv, <stem>_events.tsv and <stem>.json into `outdir`
// (created when missing), <stem> being the SUM file's name without extension
// as UTF-8 (a name that is not UTF-8 read as Latin-1), as the sidecar names
// them.
TablesResult export_tables(const std::filesystem::path& sum, const std::filesystem::path& outdir,
                           const TablesOptions& options = {});

// The three texts themselves. The series table is nothing when it would hold
// more than kMaxSeriesCells cells (seconds × columns): a few kilobytes of a
// crafted file could otherwise ask for hundreds of megabytes. A day (86,400
// seconds) of 32 streams of every series with 16 peripheral values stays
// below.
inline constexpr std::uint64_t kMaxSeriesCells = std::uint64_t{1} << 24;
std::optional<std::string> series_table(const sum::SumFile& f);
std::string events_table(const sum::SumFile& f);
std::string sidecar_json(const sum::SumFile& f);
// One warning for each block of a series that overlaps seconds of earlier
// blocks (its records stand in rows of their own).
std::vector<std::string> overlap_warnings(const sum::SumFile& f);

}  // namespace talvo::analysis
