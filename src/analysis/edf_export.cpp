#include "analysis/edf_export.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>

#include "analysis/edf_text.h"
#include "core/text.h"
#include "platform/calendar.h"
#include "platform/file_set.h"
#include "platform/host_names.h"

namespace talvo::analysis {

namespace {

// Signals besides the annotation signals (a reader's usual limit is 640 in all).
constexpr std::size_t kMaxSignals = 640 - kMaxAnnotationSignals;
// Output is gathered into writes of about this size.
constexpr std::size_t kWriteChunk = 1 << 20;

std::int64_t onset_units(std::int64_t ticks, std::uint16_t clockrate) {
  return (ticks * kOnsetUnitsPerSecond + clockrate / 2) / clockrate;
}

EdfDate edf_date(const platform::CivilDate& d) { return {d.year, d.month, d.day}; }

// Start date and time. EDF's header date names years from 1985 on, and
// after 2084 reads "yy", the true date standing in "Startdate" alone. An
// earlier date cannot be told: strict readers (EDFlib's among them) refuse a
// file whose "Startdate" differs from the header's date, so it is clipped to
// 1985-01-01 (time of day kept), "Startdate" is X, and the true date is
// written behind the equipment as "recorded dd-MMM-yyyy".
std::optional<platform::CivilDate> set_start(EdfHeader& h, const raw::Headr& hd,
                                             std::vector<std::string>& warnings) {
  const auto day = platform::civil_date(hd.datecode);
  if (hd.timecode < 86400) {
    h.hour = hd.timecode / 3600;
    h.minute = hd.timecode / 60 % 60;
    h.second = hd.timecode % 60;
  } else {
    warnings.push_back("the recording's time code " + std::to_string(hd.timecode) +
                       " names no time of day: 00:00:00 stands for it");
  }
  if (!day) {
    h.recording_date.reset();
    warnings.push_back("the recording's day number " + std::to_string(hd.datecode) +
                       " names no date: the header says 1985-01-01 and Startdate X");
    return std::nullopt;
  }
  if (day->year >= 1985) {
    h.start_date = h.recording_date.emplace(edf_date(*day));
    return std::nullopt;
  }
  h.recording_date.reset();
  h.start_date = EdfDate{1985, 1, 1};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", day->year, day->month, day->day);
  warnings.push_back(std::string("the recording date ") + buf +
                     " lies before 1985, the first year EDF's header names: the header says 1985-01-01"
                     " with the recording's time of day, and the recording field the true date");
  return day;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(' ') - first + 1));
}

EdfHeader header_of(const RawSession& s, const EdfOptions& options, std::vector<std::string>& warnings) {
  const raw::Headr& hd = s.header;
  EdfHeader h;
  const auto outside = set_start(h, hd, warnings);
  h.patient_code = trimmed(ascii_text(hd.clientcode));  // a blank code is X
  if (s.extra) {
    const int sex = s.extra->bsex;
    if (sex == 'M' || sex == 'm') h.sex = 'M';
    if (sex == 'F' || sex == 'f') h.sex = 'F';
  }
  if (options.identify) {
    h.patient_name = ascii_text(hd.clientname);
    const auto born = s.extra ? platform::civil_date(s.extra->birthdate) : std::nullopt;
    if (born && born->year >= 1800 && born->year <= 3000)
      h.birthdate = edf_date(*born);
    else
      warnings.push_back("the header holds no usable birth date");
  } else {
    h.patient_name = "X";
  }
  h.equipment = "device type " + std::to_string(s.device_type) + " ID " + std::to_string(s.device_id);
  h.additional = trimmed(ascii_text("RAW " + std::to_string(hd.formatcode) + " " + hd.formatstring));
  if (outside) h.additional = "recorded " + edf_day_text(edf_date(*outside)) + " " + h.additional;
  // After 2084 readers that take the year from "Startdate" only when the
  // recording field holds no more than its four subfields (MNE-Python)
  // would read "yy": the RAW version and format join the equipment.
  if (h.start_date.year > 2084) {
    h.equipment += " " + h.additional;
    for (char& c : h.equipment)
      if (c == ' ') c = '_';
    h.additional.clear();
  }
  return h;
}

// The label as the header keeps it: ASCII, 16 characters, never the
// annotation signal's.
std::string label_of(const SessionChannel& c, std::vector<std::string>& warnings) {
  std::string label = trimmed(ascii_text(c.label).substr(0, 16));
  if (label.empty()) return channel_label(c.slot, "", c.datatype);  // a blank site
  if (label == kAnnotationLabel) {
    const std::string plain = channel_label(c.slot, "", c.datatype);
    warnings.push_back(plain + " is labelled " + plain + ": its site \"" + label +
                       "\" is the label of the annotation signal");
    return plain;
  }
  return label;
}

void fail(EdfPlan& p, EdfFailure f, std::string why) {
  p.failure = f;
  p.error = std::move(why);
}

// Appends n samples as 16-bit little-endian values.
void append_samples(std::string& out, const std::int16_t* v, std::size_t n) {
  const std::size_t at = out.size();
  out.resize(at + 2 * n);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out.data() + at, v, 2 * n);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      out[at + 2 * i] = static_cast<char>(v[i] & 0xFF);
      out[at + 2 * i + 1] = static_cast<char>(static_cast<std::uint16_t>(v[i]) >> 8);
    }
  }
}

// Seconds to 0.1 ms, without trailing zeros: "17.5313", "2".
std::string seconds_of(std::int64_t ticks, std::uint16_t clockrate) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(ticks) / clockrate);
  std::string secs = buf;
  while (secs.back() == '0') secs.pop_back();
  if (secs.back() == '.') secs.pop_back();
  return secs;
}

// A file cut short (chains that lead past its end) keeps each channel to its
// last whole block; the warning says how many seconds of each that is.
void cut_short_warning(EdfPlan& p) {
  if (std::none_of(p.channels.begin(), p.channels.end(), [](const SessionChannel* c) { return c->cut; }))
    return;
  std::string w = "the file ends inside the data blocks: each channel is kept to its last whole block (";
  for (std::size_t i = 0; i < p.channels.size(); ++i) {
    const SessionChannel& c = *p.channels[i];
    const std::string secs = seconds_of(static_cast<std::int64_t>(c.count) * c.subset, p.clockrate);
    w += (i ? ", " : "") + p.signals[i].label + " " + secs + " s";
  }
  p.warnings.push_back(w + ")");
}

// Record times stay below this many seconds (31 years), so that their text
// and every reader's 100 ns count keep them.
constexpr std::int64_t kLatestRecordSeconds = 1000000000;
// Warnings about time stamp jumps name this many; one more counts the rest.
constexpr std::size_t kJumpWarnings = 10;

// The runs of records, split where the time stamps place a gap. A jump is
// placed only where every channel with samples past it jumps there, by the
// same measured gap, and that gap lasts at least one record: the records
// after it start a run at their true time. A shorter gap joins the samples
// (record times cannot show it) and a jump that is not placed joins them as
// stored; an annotation at the join says which, and a warning says why.
void plan_runs(EdfPlan& p, std::int64_t end_ticks) {
  const std::int64_t R = p.record_ticks;
  struct At {
    std::size_t channel;
    const StampJump* jump;
  };
  std::map<std::int64_t, std::vector<At>> jumps;  // by stored ticks
  for (std::size_t i = 0; i < p.channels.size(); ++i) {
    if (p.channels[i]->stamps_ignored)
      p.warnings.push_back(concat(p.signals[i].label, ": its data blocks' time stamps jump at more than ",
                                  std::to_string(SessionChannel::kMostJumps),
                                  " places: they are not taken as times, the samples stand one after the "
                                  "other as stored"));
    for (const auto& j : p.channels[i]->jumps)
      jumps[static_cast<std::int64_t>(j.sample) * p.channels[i]->subset].push_back({i, &j});
  }
  std::size_t warned = 0, unwarned = 0;
  const auto warn = [&](std::string w) {
    if (warned++ < kJumpWarnings)
      p.warnings.push_back(std::move(w));
    else
      ++unwarned;
  };
  const auto stamps = [&](const At& a) {
    return concat(p.signals[a.channel].label, ": its data blocks' time stamps jump at block ",
                  std::to_string(a.jump->block + 1), " (from ", std::to_string(a.jump->from), " to ",
                  std::to_string(a.jump->to), ")");
  };
  p.runs = {{0, 0, 0}};
  std::int64_t placed = 0;  // ticks of the gaps placed so far
  for (const auto& [at, list] : jumps) {
    if (at >= end_ticks) continue;  // no data after it
    const std::int64_t file_at = at + placed;
    // The measured gap, when every channel with samples past `at` measures it.
    // (A plain value and a flag: GCC 12 misreads an optional here at -O3.)
    bool measured = list.front().jump->gap.has_value();
    const std::int64_t gap = list.front().jump->gap.value_or(0);
    for (const auto& a : list)
      if (a.jump->gap != list.front().jump->gap) measured = false;
    std::size_t reaching = 0;
    for (const auto* c : p.channels) reaching += static_cast<std::int64_t>(c->count) * c->subset > at;
    if (!measured || list.size() != reaching) {
      const At& a = list.front();
      const char* why = !a.jump->gap
                            ? "they go back, advance less than its samples, or their pace is not known"
                        : !measured ? "the channels' stamps measure different gaps there"
                                    : "the other channels' stamps do not jump there";
      const std::string others =
          list.size() > 1 ? concat(" (so do those of ", std::to_string(list.size() - 1), " more channels)")
                          : "";
      warn(concat(stamps(a), others, ": ", why, ", so the samples stand one after the other as stored"));
      p.own_notes.add(file_at, "Time stamps jump, samples joined");
      continue;
    }
    const std::string secs = seconds_of(gap, p.clockrate);
    if (gap < R) {
      warn(concat(stamps(list.front()), ": a gap of ", secs,
                  " s, shorter than a data record: the samples are joined and an annotation marks the gap"));
      p.own_notes.add(file_at, concat("Gap: ", secs, " s, samples joined"));
      continue;
    }
    if ((end_ticks + placed + gap + R) / p.clockrate >= kLatestRecordSeconds) {
      warn(concat(stamps(list.front()), ": a gap of ", secs, " s would put records past ",
                  std::to_string(kLatestRecordSeconds), " s: the samples are joined"));
      p.own_notes.add(file_at, "Time stamps jump, samples joined");
      continue;
    }
    warn(concat(stamps(list.front()), ": a gap of ", secs,
                " s; the records after it stand at their time (EDF+D)"));
    p.own_notes.add(file_at, concat("Gap: ", secs, " s"));
    EdfPlan::Run& last = p.runs.back();
    last.records = (at - last.start + R - 1) / R;
    placed += gap;
    p.runs.push_back({at, at + placed, 0});
  }
  EdfPlan::Run& last = p.runs.back();
  last.records = (end_ticks - last.start + R - 1) / R;
  p.records = 0;
  for (const auto& run : p.runs) p.records += run.records;
  if (unwarned)
    p.warnings.push_back(
        concat("and ", std::to_string(unwarned), " more time stamp jumps, each marked by an annotation"));
}

// Where the annotations go. Every record holds its share, in the order
// stored: per_record of them, the last records fewer. EDFlib's layout (a
// signal of 114 bytes for each annotation of a record, at most 64 signals,
// texts of at most 40 bytes) where it holds them all; otherwise one
// annotation signal as large as the busiest record needs, so that no text is
// cut and no annotation left out.
bool plan_annotations(EdfPlan& p) {
  const std::size_t n = p.notes();
  const auto records = static_cast<std::size_t>(p.records);
  p.per_record = (n + records - 1) / records;
  bool short_texts = true;
  for (std::size_t k = 0; k < n && short_texts; ++k) short_texts = p.note(k).text.size() <= kMaxNoteBytes;
  if (short_texts && p.per_record <= static_cast<std::size_t>(kMaxAnnotationSignals)) {
    p.layout = {std::max(1, static_cast<int>(p.per_record)), kAnnotationBytes, 1};
    return true;
  }
  std::size_t widest = 0;
  std::size_t k = 0;
  for (const auto& run : p.runs)
    for (std::int64_t r = 0; r < run.records && k < n; ++r) {
      const std::int64_t time = p.record_time(run.onset + r * p.record_ticks);
      std::size_t bytes = record_time_bytes(p.header.duration_units, time);
      for (const std::size_t end = std::min(n, k + p.per_record); k < end; ++k)
        bytes += note_bytes(p.note(k));
      widest = std::max(widest, bytes);
    }
  widest += widest % 2;  // two bytes a sample
  if (widest > static_cast<std::size_t>(kMaxRecordBytes)) {
    fail(p, EdfFailure::refused,
         "the annotations would take more than 10 MB in a data record (" + std::to_string(n) + " in " +
             std::to_string(records) + " records)");
    return false;
  }
  p.layout = {1, static_cast<int>(widest), p.per_record};
  return true;
}

}  // namespace

EdfPlan plan_edf(const RawSession& s, const EdfOptions& options) {
  EdfPlan p;
  p.warnings = s.warnings;
  const std::uint16_t clockrate = s.header.clockrate;
  if (clockrate == 0) {
    fail(p, EdfFailure::refused, "the clock rate is 0");
    return p;
  }
  std::vector<PhysicalRange> ranges;
  for (const auto& c : s.channels) {
    if (auto range = physical_range(c.scalefactor)) {
      p.channels.push_back(&c);
      ranges.push_back(*range);
    } else {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%g", c.scalefactor);
      p.warnings.push_back(c.label + " left out: its scale factor " + buf + " gives no physical range");
    }
  }
  if (p.channels.empty()) {
    fail(p, EdfFailure::refused, "no channel can be exported");
    return p;
  }
  if (p.channels.size() > kMaxSignals) {
    fail(p, EdfFailure::refused, "more than " + std::to_string(kMaxSignals) + " channels");
    return p;
  }
  std::vector<unsigned> subsets;
  for (const auto* c : p.channels) subsets.push_back(c->subset);
  const auto layout = record_layout(clockrate, subsets);
  if (!layout) {
    fail(p, EdfFailure::refused,
         "the channels' rates fit no EDF data record of at most 60 seconds and 10 MB");
    return p;
  }
  std::int64_t end_ticks = 0;
  for (std::size_t i = 0; i < p.channels.size(); ++i) {
    const SessionChannel& c = *p.channels[i];
    const int per_record = layout->samples[i];
    const auto n = static_cast<std::int64_t>(c.count);
    end_ticks = std::max(end_ticks, n * c.subset);
    p.signals.push_back(
        {label_of(c, p.warnings), ranges[i].unit, ranges[i].minimum, ranges[i].maximum, per_record});
  }
  if (end_ticks == 0) {
    fail(p, EdfFailure::refused, "the channels hold no samples");
    return p;
  }
  p.clockrate = clockrate;
  p.header = header_of(s, options, p.warnings);
  p.header.duration_units = layout->duration_units;
  p.record_ticks = layout->ticks;
  cut_short_warning(p);

  // Annotations: the control entries, the jumps of the time stamps, then
  // where the data end when the last record is padded (shorter channels
  // first, by their labels).
  plan_runs(p, end_ticks);
  p.header.discontinuous = p.runs.size() > 1;
  for (std::size_t i = 0; i < p.channels.size(); ++i) {
    const auto end = static_cast<std::int64_t>(p.channels[i]->count) * p.channels[i]->subset;
    if (end < end_ticks) p.own_notes.add(p.file_ticks(end), "End of data " + p.signals[i].label);
  }
  const EdfPlan::Run& last = p.runs.back();
  if (end_ticks < last.start + last.records * layout->ticks)
    p.own_notes.add(p.file_ticks(end_ticks), "End of data");
  p.session_notes = &s.notes;
  const std::size_t total = s.notes.size() + p.own_notes.size();
  if (total > std::numeric_limits<std::uint32_t>::max()) {
    fail(p, EdfFailure::refused, "more than 4,294,967,295 annotations");
    return p;
  }
  p.order.resize(total);
  for (std::size_t k = 0; k < total; ++k) p.order[k] = static_cast<std::uint32_t>(k);
  const auto ticks = [&](std::uint32_t k) {
    return k < s.notes.size() ? s.notes.time(k) : p.own_notes.time(k - s.notes.size());
  };
  std::stable_sort(p.order.begin(), p.order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return ticks(a) < ticks(b); });
  if (!plan_annotations(p)) return p;

  // The 10 MB a record may hold count the annotation signals too.
  std::int64_t record_bytes = std::int64_t{p.layout.bytes} * p.layout.signals;
  for (const auto& sig : p.signals) record_bytes += 2 * std::int64_t{sig.samples_per_record};
  if (record_bytes > kMaxRecordBytes) {
    fail(p, EdfFailure::refused,
         "a data record of these channels and their annotations would exceed 10 MB (" +
             std::to_string(record_bytes) + " bytes)");
    return p;
  }
  return p;
}

std::int64_t EdfPlan::file_ticks(std::int64_t stored) const {
  auto run = std::lower_bound(runs.begin(), runs.end(), stored,
                              [](const Run& r, std::int64_t at) { return r.start < at; });
  if (run != runs.begin()) --run;
  return run == runs.end() ? stored : stored - run->start + run->onset;
}

std::int64_t EdfPlan::record_time(std::int64_t ticks) const {
  const std::int64_t rate = clockrate;
  return ticks / rate * kRecordTimeUnitsPerSecond +
         (ticks % rate * kRecordTimeUnitsPerSecond + rate / 2) / rate;
}

EdfNote EdfPlan::note(std::size_t k) const {
  const std::uint32_t i = order[k];
  const std::size_t n = session_notes ? session_notes->size() : 0;
  const TimedTexts& from = i < n ? *session_notes : own_notes;
  const std::size_t at = i < n ? i : i - n;
  return {onset_units(from.time(at), clockrate), from.text(at)};
}
EdfResult write_edf(const RawSession& s, const std::filesystem::path& out, const EdfOptions& options) {
  EdfResult r;
  EdfPlan p = plan_edf(s, options);
  r.warnings = std::move(p.warnings);
  if (!p.ok()) {
    r.failure = p.failure;
    r.error = std::move(p.error);
    return r;
  }
  std::error_code ec;
  if (std::filesystem::equivalent(s.source, out, ec)) {
    r.failure = EdfFailure::refused;
    r.error = platform::bytes_from_path(out) + " is the recording itself";
    return r;
  }
  if (!options.replace && std::filesystem::exists(out, ec)) {
    r.failure = EdfFailure::cannot_write;
    r.error = platform::bytes_from_path(out) + " exists";
    return r;
  }
  auto fd = raw::RawFile::open_host(s.source);
  if (!fd) {
    r.failure = EdfFailure::cannot_open;
    r.error = "cannot open the recording again to read its samples";
    return r;
  }
  // Written under its work name and moved to `out` once whole: one record
  // at a time, each signal's samples of the record (the last record filled
  // up with zeros), then the annotation signals.
  std::optional<std::string> unreadable;  // a read of the recording failed
  const auto fill = [&](platform::FileWriter& file) -> platform::FileOpResult {
    std::string buf = edf_header(p.header, p.signals, p.layout, p.records);
    std::vector<EdfNote> notes;  // of one record
    std::vector<raw::RawSampleReader> readers;
    int widest = 0;
    for (std::size_t i = 0; i < p.channels.size(); ++i) {
      readers.emplace_back(*fd, p.channels[i]->index);
      widest = std::max(widest, p.signals[i].samples_per_record);
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(widest));
    std::int64_t rec = 0;
    for (std::size_t run = 0; run < p.runs.size(); ++run) {
      const EdfPlan::Run& here = p.runs[run];
      // The stored ticks this run holds: up to the next run's start (the
      // last run: what the channels give).
      const std::int64_t end =
          run + 1 < p.runs.size() ? p.runs[run + 1].start : std::numeric_limits<std::int64_t>::max();
      for (std::int64_t r = 0; r < here.records; ++r, ++rec) {
        const std::int64_t from = here.start + r * p.record_ticks;
        const std::int64_t ticks = std::min(p.record_ticks, end - from);
        for (std::size_t i = 0; i < readers.size(); ++i) {
          const auto per_record = static_cast<std::size_t>(p.signals[i].samples_per_record);
          const auto want = static_cast<std::size_t>(ticks / p.channels[i]->subset);
          const std::size_t n = readers[i].take(std::span(samples.data(), std::min(want, per_record)));
          if (readers[i].failed()) {
            unreadable = "cannot read the samples of " + p.channels[i]->label;
            return {false, *unreadable, EIO};
          }
          std::fill(samples.begin() + static_cast<std::ptrdiff_t>(n),
                    samples.begin() + static_cast<std::ptrdiff_t>(per_record), std::int16_t{0});
          append_samples(buf, samples.data(), per_record);
        }
        notes.clear();
        const auto first = static_cast<std::size_t>(rec) * p.per_record;
        for (std::size_t k = first; k < p.notes() && k < first + p.per_record; ++k)
          notes.push_back(p.note(k));
        append_annotation_signals(buf, p.header, p.layout, p.record_time(here.onset + r * p.record_ticks),
                                  notes);
        if (buf.size() >= kWriteChunk) {
          if (auto w = file.write(buf); !w) return w;
          buf.clear();
        }
      }
    }
    return file.write(buf);
  };
  const auto placed = platform::place_file(
      {out, fill, {}},
      {.existing = options.replace ? platform::Existing::replace : platform::Existing::refuse});
  if (unreadable) {
    r.failure = EdfFailure::cannot_open;
    r.error = *unreadable;
    return r;
  }
  if (!placed) {
    r.failure = EdfFailure::cannot_write;
    r.error = placed.error;
    return r;
  }
  r.ok = true;
  r.signals = p.signals.size();
  r.annotations = p.notes();
  return r;
}

EdfResult export_edf(const std::filesystem::path& raw, const std::filesystem::path& out,
                     const EdfOptions& options) {
  SessionRead read = read_raw_session(raw);
  if (!read.session) {
    EdfResult r;
    r.error = read.error;
    r.failure = read.cannot_open ? EdfFailure::cannot_open : EdfFailure::refused;
    return r;
  }
  return write_edf(*read.session, out, options);
}

}  // namespace talvo::analysis
