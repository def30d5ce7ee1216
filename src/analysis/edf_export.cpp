#include "analysis/edf_export.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "analysis/edf_text.h"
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

EdfNote note(std::int64_t onset, std::string_view latin1) {
  return {onset, utf8_prefix(utf8_text(latin1), kMaxNoteBytes)};
}

EdfDate edf_date(const platform::CivilDate& d) { return {d.year, d.month, d.day}; }

// Start date and time. EDF's header date holds only 1985 to 2084, and strict
// readers (EDFlib's among them) refuse a file whose "Startdate" differs from
// it: a date outside is clipped to the nearest end of that span (time of day
// kept), "Startdate" is X, and the true date is written behind the
// equipment as "recorded dd-MMM-yyyy".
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
  if (day->year >= 1985 && day->year <= 2084) {
    h.start_date = h.recording_date.emplace(edf_date(*day));
    return std::nullopt;
  }
  h.recording_date.reset();
  h.start_date = day->year < 1985 ? EdfDate{1985, 1, 1} : EdfDate{2084, 12, 31};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", day->year, day->month, day->day);
  warnings.push_back(std::string("the recording date ") + buf +
                     " lies outside EDF's 1985 to 2084: the header says " +
                     (day->year < 1985 ? "1985-01-01" : "2084-12-31") +
                     " with the recording's time of day, and the recording field the true date");
  return day;
}

EdfHeader header_of(const RawSession& s, const EdfOptions& options, std::vector<std::string>& warnings) {
  const raw::Headr& hd = s.header;
  EdfHeader h;
  const auto outside = set_start(h, hd, warnings);
  h.patient_code = ascii_text(hd.clientcode);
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
  h.additional = ascii_text("RAW " + std::to_string(hd.formatcode) + " " + hd.formatstring);
  if (outside) h.additional = "recorded " + edf_day_text(edf_date(*outside)) + " " + h.additional;
  return h;
}

// The label as the header keeps it: ASCII, 16 characters, never the
// annotation signal's.
std::string label_of(const SessionChannel& c, std::vector<std::string>& warnings) {
  std::string label = ascii_text(c.label).substr(0, 16);
  while (!label.empty() && label.back() == ' ') label.pop_back();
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
    p.records = std::max(p.records, (n + per_record - 1) / per_record);
    end_ticks = std::max(end_ticks, n * c.subset);
    p.signals.push_back(
        {label_of(c, p.warnings), ranges[i].unit, ranges[i].minimum, ranges[i].maximum, per_record});
  }
  if (p.records == 0) {
    fail(p, EdfFailure::refused, "the channels hold no samples");
    return p;
  }

  // Annotations: the control entries, then where the data ends when the
  // last record is padded (shorter channels first, by their labels).
  for (const auto& n : s.notes) p.notes.push_back(note(onset_units(n.ticks, clockrate), n.text));
  for (const auto* c : p.channels) {
    const auto end = static_cast<std::int64_t>(c->count) * c->subset;
    if (end < end_ticks) p.notes.push_back(note(onset_units(end, clockrate), "End of data " + c->label));
  }
  if (end_ticks < p.records * layout->ticks)
    p.notes.push_back(note(onset_units(end_ticks, clockrate), "End of data"));
  std::stable_sort(p.notes.begin(), p.notes.end(),
                   [](const EdfNote& a, const EdfNote& b) { return a.onset < b.onset; });
  // Each annotation signal holds one annotation a record.
  const std::int64_t room = p.records * kMaxAnnotationSignals;
  if (static_cast<std::int64_t>(p.notes.size()) > room) {
    p.warnings.push_back(std::to_string(p.notes.size() - room) +
                         " annotations left out: more than 64 per data record");
    p.notes.resize(static_cast<std::size_t>(room));
  }
  p.annotation_signals = static_cast<int>(std::clamp<std::int64_t>(
      (static_cast<std::int64_t>(p.notes.size()) + p.records - 1) / p.records, 1, kMaxAnnotationSignals));
  // The 10 MB a record may hold count the annotation signals too.
  std::int64_t record_bytes = std::int64_t{kAnnotationBytes} * p.annotation_signals;
  for (const auto& sig : p.signals) record_bytes += 2 * std::int64_t{sig.samples_per_record};
  if (record_bytes > kMaxRecordBytes) {
    fail(p, EdfFailure::refused,
         "a data record of these channels and their annotations would exceed 10 MB (" +
             std::to_string(record_bytes) + " bytes)");
    return p;
  }
  p.header = header_of(s, options, p.warnings);
  p.header.duration_units = layout->duration_units;
  return p;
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
    std::string buf = edf_header(p.header, p.signals, p.annotation_signals, p.records);
    std::vector<raw::RawSampleReader> readers;
    int widest = 0;
    for (std::size_t i = 0; i < p.channels.size(); ++i) {
      readers.emplace_back(*fd, p.channels[i]->index);
      widest = std::max(widest, p.signals[i].samples_per_record);
    }
    std::vector<std::int16_t> samples(static_cast<std::size_t>(widest));
    for (std::int64_t rec = 0; rec < p.records; ++rec) {
      for (std::size_t i = 0; i < readers.size(); ++i) {
        const auto want = static_cast<std::size_t>(p.signals[i].samples_per_record);
        const std::size_t n = readers[i].take(std::span(samples.data(), want));
        if (readers[i].failed()) {
          unreadable = "cannot read the samples of " + p.channels[i]->label;
          return {false, *unreadable, EIO};
        }
        std::fill(samples.begin() + static_cast<std::ptrdiff_t>(n),
                  samples.begin() + static_cast<std::ptrdiff_t>(want), std::int16_t{0});
        append_samples(buf, samples.data(), want);
      }
      append_annotation_signals(buf, p.header, p.annotation_signals, rec, p.notes);
      if (buf.size() >= kWriteChunk) {
        if (auto w = file.write(buf); !w) return w;
        buf.clear();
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
  r.annotations = p.notes.size();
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
