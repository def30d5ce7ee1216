/*
 * Turns one deciphered archive entry into the texts and, for a recording, the EDF+ file of the
 * dataset. Each conversion publishes the start its header holds on a board shared by the worker
 * threads, and a sham recording may wait there for its live file's start. That wait has no time
 * limit, so the live file's conversion must have run already or be able to run on another thread.
 * A failure comes back as a result with `ok` false and the entry named in the error.
 */
#include "dataset/entry_conversion.h"

#include "analysis/edf_export.h"
#include "analysis/raw_session.h"
#include "dataset/edf_facts.h"
#include "dataset/labels.h"
#include "dataset/sidecars.h"
#include "formats/sum/loader.h"
#include "platform/file_moves.h"
#include "platform/file_writer.h"

namespace talvo::dataset {

namespace {

Converted failed(const ArchiveFile& file, std::string why) {
  Converted c;
  c.error = file.entry + " (" + file.name + "): " + why;
  return c;
}

// Removes a work file when the conversion is done with it.
struct WorkFile {
  // The destructor removes the file on every return, the failed ones included.
  std::filesystem::path path;
  ~WorkFile() {
    if (!path.empty()) platform::remove_host_file(path);
  }
};

// Publishes a file's start once, whatever way its conversion ends.
struct StartNotice {
  StartBoard* board;
  std::size_t index;
  bool done = false;
  // Only the first call counts. After a start was published, the destructor's empty one does
  // nothing; on an early failure it is the one that wakes the waiting conversions.
  void publish(std::optional<std::int64_t> start) {
    if (board && !done) board->publish(index, start);
    done = true;
  }
  ~StartNotice() { publish(std::nullopt); }
};

Converted convert_raw(platform::Bytes& bytes, const ArchiveFile& file, std::size_t index,
                      const ConversionContext& ctx, StartNotice& notice) {
  // The RAW readers read files: the deciphered bytes go to a work file.
  WorkFile raw{ctx.work / (std::to_string(index) + ".raw")};
  {
    platform::FileOpResult why;
    auto out = platform::FileWriter::create_host(raw.path, platform::CreateMode::truncate, &why);
    if (!out) return failed(file, "cannot create a work file: " + why.error);
    // The deciphered buffer may be longer than the entry, so only file.size bytes are the
    // recording. convert_entry has checked that there are that many.
    const platform::ByteSpan content(bytes.data(), static_cast<std::size_t>(file.size));
    if (auto w = out->write(content); !w) return failed(file, "cannot write a work file: " + w.error);
    if (auto c = out->close(); !c) return failed(file, "cannot write a work file: " + c.error);
  }
  // The conversion reads the work file piece by piece: the bytes go now, so
  // that a file in conversion holds little memory (see convert_all).
  platform::Bytes().swap(bytes);
  auto read = analysis::read_raw_session(raw.path);
  if (!read.session) return failed(file, "not converted: " + read.error);
  analysis::RawSession& s = *read.session;
  Converted c;
  c.start = start_seconds(s.header.datecode, s.header.timecode);
  // The start is published before the header is changed and before any wait, so others get the
  // file's own start and never wait on a file that is itself waiting.
  notice.publish(c.start);
  if (ctx.session_start && ctx.starts && file.arm == Arm::sham)
    if (const auto live = ctx.starts->wait(file.partner); live && *live >= 0) {
      // The reverse of start_seconds: 259205 becomes day 3 and second 5. The check for a negative
      // start comes first because the fields are unsigned.
      s.header.datecode = static_cast<std::uint32_t>(*live / 86400);
      s.header.timecode = static_cast<std::uint32_t>(*live % 86400);
    }
  // The same patient fields for both arms: the label and the client's sex.
  s.header.clientcode = ctx.label;
  s.header.clientname.clear();
  // "n/a" must not reach the header as 'n', so it becomes 'U'; "M" and "F" give their letter.
  if (s.extra) s.extra->bsex = ctx.sex == "n/a" ? 'U' : static_cast<std::uint8_t>(ctx.sex[0]);
  c.edf = ctx.work / (std::to_string(index) + ".edf");
  analysis::EdfOptions options;
  options.replace = true;
  auto written = analysis::write_edf(s, c.edf, options);
  if (!written.ok) return failed(file, "no EDF+ file: " + written.error);
  // The writer's warnings begin with the reading's.
  for (auto& w : written.warnings) c.warnings.push_back(file.entry + ": " + w);
  std::string error;
  // The sidecars are made from the finished file, so this must follow write_edf.
  auto facts = read_edf_facts(c.edf, error);
  if (!facts) return failed(file, error);
  c.texts = {{"_eeg.json", eeg_sidecar(file.task, *facts, ctx.line_frequency)},
             {"_channels.tsv", channels_table(*facts)},
             {"_events.tsv", eeg_events_table(*facts)},
             {"_events.json", eeg_events_sidecar()}};
  c.ok = true;
  return c;
}

Converted convert_sum(const platform::Bytes& bytes, const ArchiveFile& file, StartNotice& notice) {
  const sum::MemorySource source(platform::ByteSpan(bytes.data(), static_cast<std::size_t>(file.size)));
  // A stream without a buffer discards whatever the loader prints.
  std::ostream quiet(nullptr);
  auto f = sum::load_sum_image(source, 1, 0, "", 0, 0, quiet);
  if (!f) return failed(file, "not converted: not a SUM file the loader reads");
  Converted c;
  c.start = start_seconds(f->datecode, f->timecode);
  notice.publish(c.start);
  c.texts = {{"_beh.tsv", beh_table(*f)},
             {"_beh.json", beh_sidecar(file.task, *f)},
             {"_events.tsv", beh_events_table(*f)},
             {"_events.json", beh_events_sidecar()}};
  c.ok = true;
  return c;
}

}  // namespace

void StartBoard::publish(std::size_t index, std::optional<std::int64_t> start) {
  {
    // The lock is released before the waiters are woken, so they can take it at once. All are
    // woken because they share one condition while waiting for different files.
    const std::lock_guard<std::mutex> held(mutex_);
    if (index < starts_.size()) starts_[index] = start;
  }
  changed_.notify_all();
}

std::optional<std::int64_t> StartBoard::wait(std::size_t index) {
  std::unique_lock<std::mutex> held(mutex_);
  if (index >= starts_.size()) return std::nullopt;
  // The outer optional tells whether the file has published, the inner one whether it had a start.
  // A file that failed therefore ends the wait too, with nothing.
  changed_.wait(held, [&] { return starts_[index].has_value(); });
  return *starts_[index];
}

Converted convert_entry(const study::SealedArchive& archive, const ArchiveFile& file, std::size_t index,
                        const ConversionContext& context) {
  StartNotice notice{context.starts, index};
  std::string error;
  auto plain = study::read_deciphered(archive, file.entry, study::round_up8(file.size), context.key, error);
  if (!plain) return failed(file, error);
  // Both conversions take file.size bytes from the buffer, so a shorter one must stop here.
  if (plain->size() < file.size) return failed(file, "shorter than its size");
  return file.kind == FileKind::eeg ? convert_raw(*plain, file, index, context, notice)
                                    : convert_sum(*plain, file, notice);
}

}  // namespace talvo::dataset
