#include "analysis/edf_export.h"

#include <edflib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "analysis/edf_layout.h"
#include "platform/calendar.h"
#include "platform/host_names.h"
#include "platform/replace_file.h"

namespace talvo::analysis {

namespace {

// EDFlib's limit counts the annotation signals too (up to 64 of them).
constexpr std::size_t kMaxSignals = EDFLIB_MAXSIGNALS - 64;
constexpr int kMaxAnnotationSignals = 64;
// EDFlib keeps annotation onsets in units of 100 microseconds.
constexpr std::int64_t kOnsetUnitsPerSecond = 10000;

// An open EDFlib handle, closed (and so finished) on every path.
class EdfHandle {
 public:
  explicit EdfHandle(int h) : h_(h) {}
  EdfHandle(const EdfHandle&) = delete;
  EdfHandle& operator=(const EdfHandle&) = delete;
  ~EdfHandle() {
    if (h_ >= 0) edfclose_file(h_);
  }
  int get() const { return h_; }
  bool close() {
    const int r = edfclose_file(h_);
    h_ = -1;
    return r == 0;
  }

 private:
  int h_;
};

// Removes the work file unless the export kept it.
struct WorkFile {
  std::filesystem::path path;
  bool keep = false;
  ~WorkFile() {
    if (!keep) platform::remove_host_file(path);
  }
};

struct Signal {
  const SessionChannel* channel;
  PhysicalRange range;
  int per_record = 0;
};

// Walks a channel's runs, handing out its samples in order.
class SampleCursor {
 public:
  explicit SampleCursor(const std::vector<platform::Bytes>& runs) : runs_(&runs) {}
  // Copies up to n samples to `out`; fewer at the end of the channel.
  std::size_t take(short* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n && run_ < runs_->size()) {
      const platform::Bytes& r = (*runs_)[run_];
      const std::size_t k = std::min(n - done, (r.size() - at_) / 2);
      const std::uint8_t* b = r.data() + at_;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out + done, b, 2 * k);  // the stored order is the host's
      } else {
        for (std::size_t i = 0; i < k; ++i) out[done + i] = static_cast<short>(b[2 * i] | b[2 * i + 1] << 8);
      }
      done += k;
      at_ += 2 * k;
      if (at_ >= r.size()) {
        ++run_;
        at_ = 0;
      }
    }
    return done;
  }

 private:
  const std::vector<platform::Bytes>* runs_;
  std::size_t run_ = 0;
  std::size_t at_ = 0;
};

struct Annotation {
  std::int64_t onset = 0;  // 100 microsecond units
  std::string text;
};

std::int64_t onset_units(std::int64_t ticks, std::uint16_t clockrate) {
  return (ticks * kOnsetUnitsPerSecond + clockrate / 2) / clockrate;
}

std::string start_warning(const raw::Headr& hd) {
  return "the recording date (day " + std::to_string(hd.datecode) + ", second " +
         std::to_string(hd.timecode) + ") lies outside EDF's 1985 to 2084: 1985-01-01 00:00:00 stands for it";
}

// Header fields. EDFlib refuses only dates outside its ranges, which are
// checked here first; texts it fits to the header itself.
void set_header(int h, const RawSession& s, const EdfOptions& options, std::vector<std::string>& warnings) {
  const raw::Headr& hd = s.header;
  const auto day = platform::civil_date(hd.datecode);
  if (day && hd.timecode < 86400 && day->year >= 1985 && day->year <= 2084) {
    edf_set_startdatetime(h, day->year, static_cast<int>(day->month), static_cast<int>(day->day),
                          static_cast<int>(hd.timecode / 3600), static_cast<int>(hd.timecode / 60 % 60),
                          static_cast<int>(hd.timecode % 60));
  } else {
    edf_set_startdatetime(h, 1985, 1, 1, 0, 0, 0);
    warnings.push_back(start_warning(hd));
  }
  edf_set_patientcode(h, edf_text(hd.clientcode).c_str());
  if (s.extra) {
    const int sex = s.extra->bsex;
    if (sex == 'M' || sex == 'm') edf_set_gender(h, 1);
    if (sex == 'F' || sex == 'f') edf_set_gender(h, 0);
  }
  if (options.identify) {
    edf_set_patientname(h, edf_text(hd.clientname).c_str());
    const auto born = s.extra ? platform::civil_date(s.extra->birthdate) : std::nullopt;
    if (born && born->year >= 1800 && born->year <= 3000)
      edf_set_birthdate(h, born->year, static_cast<int>(born->month), static_cast<int>(born->day));
    else
      warnings.push_back("the header holds no usable birth date");
  } else {
    edf_set_patientname(h, "X");
  }
  edf_set_equipment(
      h, ("device type " + std::to_string(s.device_type) + " ID " + std::to_string(s.device_id)).c_str());
  edf_set_recording_additional(
      h, edf_text("RAW " + std::to_string(hd.formatcode) + " " + hd.formatstring).c_str());
}

}  // namespace

bool edf_export_built() { return true; }

EdfResult write_edf(const RawSession& s, const std::filesystem::path& out, const EdfOptions& options) {
  EdfResult r;
  r.warnings = s.warnings;
  const std::uint16_t clockrate = s.header.clockrate;

  std::vector<Signal> signals;
  for (const auto& c : s.channels) {
    if (auto range = physical_range(c.scalefactor)) {
      signals.push_back({&c, *range, 0});
    } else {
      r.warnings.push_back(c.label + " left out: its scale factor " + std::to_string(c.scalefactor) +
                           " gives no physical range");
    }
  }
  if (signals.empty()) {
    r.failure = EdfFailure::refused;
    r.error = "no channel can be exported";
    return r;
  }
  if (signals.size() > kMaxSignals) {
    r.failure = EdfFailure::refused;
    r.error = "more than " + std::to_string(kMaxSignals) + " channels";
    return r;
  }
  std::vector<unsigned> subsets;
  for (const auto& sig : signals) subsets.push_back(sig.channel->subset);
  const auto layout = record_layout(clockrate, subsets);
  if (!layout) {
    r.failure = EdfFailure::refused;
    r.error = "the channels' rates fit no EDF data record of at most 60 seconds and 10 MB";
    return r;
  }
  std::int64_t records = 0, end_ticks = 0;
  for (std::size_t i = 0; i < signals.size(); ++i) {
    signals[i].per_record = layout->samples[i];
    const auto n = static_cast<std::int64_t>(signals[i].channel->count);
    records = std::max(records, (n + signals[i].per_record - 1) / signals[i].per_record);
    end_ticks = std::max(end_ticks, n * signals[i].channel->subset);
  }
  if (records == 0) {
    r.failure = EdfFailure::refused;
    r.error = "the channels hold no samples";
    return r;
  }

  // Annotations: the control entries, then where the data ends when the
  // last record is padded (shorter channels first, by their labels).
  std::vector<Annotation> notes;
  for (const auto& n : s.notes) notes.push_back({onset_units(n.ticks, clockrate), edf_text(n.text)});
  for (const auto& sig : signals) {
    const auto end = static_cast<std::int64_t>(sig.channel->count) * sig.channel->subset;
    if (end < end_ticks) notes.push_back({onset_units(end, clockrate), "End of data " + sig.channel->label});
  }
  if (end_ticks < records * layout->ticks)
    notes.push_back({onset_units(end_ticks, clockrate), "End of data"});
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Annotation& a, const Annotation& b) { return a.onset < b.onset; });
  // EDFlib stores at most one annotation per annotation signal and record.
  const std::int64_t room = records * kMaxAnnotationSignals;
  if (static_cast<std::int64_t>(notes.size()) > room) {
    r.warnings.push_back(std::to_string(notes.size() - room) +
                         " annotations left out: more than 64 per data record");
    notes.resize(static_cast<std::size_t>(room));
  }
  const auto annotation_signals = static_cast<int>(std::clamp<std::int64_t>(
      (static_cast<std::int64_t>(notes.size()) + records - 1) / records, 1, kMaxAnnotationSignals));

  if (!options.replace && std::filesystem::exists(out)) {
    r.failure = EdfFailure::cannot_write;
    r.error = platform::bytes_from_path(out) + " exists";
    return r;
  }
  WorkFile work{out};
  work.path += ".part-" + std::to_string(platform::process_id());
  // EDFlib opens files by narrow name: the suite's bytes, which Windows reads
  // through the ANSI code page as the suite's own names are.
  const std::string work_name = platform::bytes_from_path(work.path);
  EdfHandle h(
      edfopen_file_writeonly(work_name.c_str(), EDFLIB_FILETYPE_EDFPLUS, static_cast<int>(signals.size())));
  if (h.get() < 0) {
    r.failure = EdfFailure::cannot_write;
    r.error = "cannot create " + work_name + " (EDFlib code " + std::to_string(h.get()) + ")";
    return r;
  }
  edf_set_datarecord_duration(h.get(), static_cast<int>(layout->duration_units));
  edf_set_number_of_annotation_signals(h.get(), annotation_signals);
  for (std::size_t i = 0; i < signals.size(); ++i) {
    const int k = static_cast<int>(i);
    const Signal& sig = signals[i];
    edf_set_samplefrequency(h.get(), k, sig.per_record);
    edf_set_digital_minimum(h.get(), k, -32768);
    edf_set_digital_maximum(h.get(), k, 32767);
    edf_set_physical_minimum(h.get(), k, sig.range.minimum);
    edf_set_physical_maximum(h.get(), k, sig.range.maximum);
    edf_set_physical_dimension(h.get(), k, sig.range.unit.c_str());
    edf_set_label(h.get(), k, edf_text(sig.channel->label).c_str());
  }
  set_header(h.get(), s, options, r.warnings);

  // One record at a time: each channel's samples of the record, the last
  // record filled up with zeros.
  std::size_t width = 0;
  for (const auto& sig : signals) width += static_cast<std::size_t>(sig.per_record);
  std::vector<short> buf(width);
  std::vector<SampleCursor> cursors;
  for (const auto& sig : signals) cursors.emplace_back(sig.channel->runs);
  for (std::int64_t rec = 0; rec < records; ++rec) {
    short* at = buf.data();
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const auto want = static_cast<std::size_t>(signals[i].per_record);
      const std::size_t n = cursors[i].take(at, want);
      std::fill(at + n, at + want, short{0});
      at += want;
    }
    if (edf_blockwrite_digital_short_samples(h.get(), buf.data()) != 0) {
      r.failure = EdfFailure::cannot_write;
      r.error = "cannot write the data records of " + work_name;
      return r;
    }
  }
  for (const auto& n : notes) {
    if (edfwrite_annotation_latin1(h.get(), n.onset, -1, n.text.c_str()) != 0) {
      r.failure = EdfFailure::cannot_write;
      r.error = "cannot store the annotations";
      return r;
    }
  }
  if (!h.close()) {
    r.failure = EdfFailure::cannot_write;
    r.error = "cannot finish " + work_name;
    return r;
  }
  const auto moved =
      options.replace ? platform::replace_host_file(work.path, out) : platform::move_new_host(work.path, out);
  if (!moved) {
    r.failure = EdfFailure::cannot_write;
    r.error = "cannot put the file in place as " + platform::bytes_from_path(out) + ": " + moved.error;
    return r;
  }
  work.keep = true;
  r.ok = true;
  r.signals = signals.size();
  r.annotations = notes.size();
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
