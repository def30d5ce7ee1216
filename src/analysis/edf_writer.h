#pragma once
// The bytes of an EDF+ file: the header, written once, and the data records,
// each the signals' samples followed by the annotation signals. Texts must be
// ASCII in the header and UTF-8 in annotations (edf_text.h makes them so).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::analysis {

// Annotation onsets are kept in units of 100 microseconds.
inline constexpr std::int64_t kOnsetUnitsPerSecond = 10000;
// The usual layout of the annotation signals (EDFlib's): up to 64 signals of
// 114 bytes a record, each holding one annotation of at most 40 bytes of
// text (the first one the record's time before it).
inline constexpr int kAnnotationBytes = 114;
inline constexpr std::size_t kMaxNoteBytes = 40;
inline constexpr int kMaxAnnotationSignals = 64;
// The label of the annotation signals; no other signal may carry it.
inline constexpr std::string_view kAnnotationLabel = "EDF Annotations";

struct EdfDate {
  int year = 1985;
  unsigned month = 1;
  unsigned day = 1;
};

struct EdfHeader {
  std::string patient_code;  // empty: X; blanks become _
  char sex = 0;              // 'M', 'F', or 0 for unknown
  std::optional<EdfDate> birthdate;
  std::string patient_name;  // empty: X; blanks become _
  EdfDate start_date;        // the header's date: from 1985 on (after 2084 it reads dd.mm.yy)
  unsigned hour = 0, minute = 0, second = 0;
  std::optional<EdfDate> recording_date;  // "Startdate" (any year); nothing: X
  std::string equipment;                  // blanks become _
  std::string additional;                 // the rest of the recording field
  std::int64_t duration_units = 100000;   // record duration in 10 microsecond units
  // EDF+D: the records' times leave gaps between them (EDF+C: each record
  // follows the one before).
  bool discontinuous = false;
};

struct EdfSignal {
  std::string label;  // at most 16 characters are kept
  std::string unit;
  double physical_minimum = 0;
  double physical_maximum = 0;
  int samples_per_record = 0;  // digital range always -32768..32767
};

struct EdfNote {
  std::int64_t onset = 0;  // 100 microsecond units
  std::string_view text;   // UTF-8
};

// How the annotation signals hold a record's annotations: `signals` signals
// of `bytes` bytes each, signal j the record's annotations j * per_signal to
// (j + 1) * per_signal - 1, the first signal the record's time before them.
struct AnnotationLayout {
  int signals = 1;
  int bytes = kAnnotationBytes;
  std::size_t per_signal = 1;
};

// Record times are kept in units of 100 nanoseconds.
inline constexpr std::int64_t kRecordTimeUnitsPerSecond = 10000000;
// The time of record `record` of a file without gaps.
inline std::int64_t record_time_of(std::int64_t duration_units, std::int64_t record) {
  return record * duration_units * (kRecordTimeUnitsPerSecond / 100000);
}

// The bytes of one annotation as a record holds it ("+onset", 0x14, the
// text, 0x14, 0), and of the record time (100 ns units) that opens a
// record's first annotation signal.
std::size_t note_bytes(const EdfNote& note);
std::size_t record_time_bytes(std::int64_t duration_units, std::int64_t time);

// A date as EDF+ writes it in texts: 02-JAN-1800.
std::string edf_day_text(const EdfDate& d);

// A number in 8 characters: rounded to the most decimals (at most nine) that
// 8 characters hold, never with a trailing point; an exact number without
// trailing zeros.
std::string edf_number(double v);

// The header of a file of `records` data records.
std::string edf_header(const EdfHeader& h, const std::vector<EdfSignal>& signals,
                       const AnnotationLayout& annotations, std::int64_t records);

// Appends the annotation signals of a record to `out`: the record's time
// (100 ns units, record_time_of() in a file without gaps), then the record's
// annotations `notes`, placed as `layout` says.
void append_annotation_signals(std::string& out, const EdfHeader& h, const AnnotationLayout& layout,
                               std::int64_t time, std::span<const EdfNote> notes);

}  // namespace talvo::analysis
