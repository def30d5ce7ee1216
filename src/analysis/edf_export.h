#pragma once
// RAW recording → EDF+ file. One signal per readable channel in slot order,
// the control blocks' entries as annotations; EDF+D where the blocks' time
// stamps leave gaps of a record or more (see plan_runs in edf_export.cpp). The header is written once and
// the data records streamed behind it, the samples read piece by piece, so
// memory stays bounded whatever the session's length. The file is written
// under a work name, made durable and moved into place only when complete; a
// refused recording leaves no file behind.
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/edf_layout.h"
#include "analysis/edf_writer.h"
#include "analysis/raw_session.h"

namespace talvo::analysis {

struct EdfOptions {
  // Put the client's name and birth date from the RAW header into the EDF
  // header (clinical use); by default both are "X", the study being blinded.
  bool identify = false;
  // Replace an existing output file; otherwise an existing one is an error.
  bool replace = true;
};

enum class EdfFailure { none, cannot_open, refused, cannot_write };

struct EdfResult {
  bool ok = false;
  EdfFailure failure = EdfFailure::none;
  std::string error;                  // why no file was written
  std::vector<std::string> warnings;  // what the file leaves out or bends
  std::size_t signals = 0;
  std::size_t annotations = 0;
};

// What the file will hold, decided before a byte is written: the header, the
// signals (each with its channel), the annotations in the order they are
// stored, and how many records and annotation signals carry them.
struct EdfPlan {
  EdfFailure failure = EdfFailure::none;
  std::string error;  // why the recording is refused
  std::vector<std::string> warnings;
  EdfHeader header;
  std::vector<EdfSignal> signals;
  std::vector<const SessionChannel*> channels;  // one per signal
  // The annotations: the session's notes, then those of the plan itself
  // (where data end, where the time stamps jump), stored in the order of `order` (indexes into both, the
  // plan's own after the session's) in `layout`, `per_record` a record.
  const TimedTexts* session_notes = nullptr;
  TimedTexts own_notes;
  std::vector<std::uint32_t> order;
  AnnotationLayout layout;
  std::size_t per_record = 0;
  std::int64_t records = 0;
  std::uint16_t clockrate = 0;
  // The records in runs without a gap between them. A run holds the data
  // from `start` on, in clock ticks of the samples stored one after the
  // other, and its first record stands at `onset` ticks of the file's time.
  // One run in a file without gaps (EDF+C); each gap that the time stamps
  // place starts another (EDF+D). The last record of a run before a gap is
  // filled up with zeros, as the file's last record is.
  struct Run {
    std::int64_t start = 0;
    std::int64_t onset = 0;
    std::int64_t records = 0;
  };
  std::vector<Run> runs;
  std::int64_t record_ticks = 0;  // clock ticks a record lasts
  // The file's time, in clock ticks, of the data `stored` ticks from the
  // start of the samples stored one after the other (a place where a gap
  // begins reads as the end of the data before it).
  std::int64_t file_ticks(std::int64_t stored) const;
  // The time of a record in 100 ns units, from its time in clock ticks.
  std::int64_t record_time(std::int64_t ticks) const;
  bool ok() const { return failure == EdfFailure::none; }
  std::size_t notes() const { return order.size(); }
  // The k-th annotation in the order stored.
  EdfNote note(std::size_t k) const;
};
EdfPlan plan_edf(const RawSession& session, const EdfOptions& options = {});

EdfResult export_edf(const std::filesystem::path& raw, const std::filesystem::path& out,
                     const EdfOptions& options = {});
// The same from a session already read (its samples are read from
// session.source while writing).
EdfResult write_edf(const RawSession& session, const std::filesystem::path& out,
                    const EdfOptions& options = {});

}  // namespace talvo::analysis
