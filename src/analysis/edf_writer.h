#pragma once
// The bytes of an EDF+ file: the header, written once, and the data records,
// each the signals' samples followed by the annotation signals. Texts must be
// ASCII in the header and UTF-8 in annotations (edf_text.h makes them so).
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvo::analysis {

// Annotation onsets are kept in units of 100 microseconds.
inline constexpr std::int64_t kOnsetUnitsPerSecond = 10000;
// Each annotation signal holds 114 bytes a record: the record's time (in the
// first one) and one annotation of at most 40 bytes of text.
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
  EdfDate start_date;        // the header's date: 1985 to 2084
  unsigned hour = 0, minute = 0, second = 0;
  std::optional<EdfDate> recording_date;  // "Startdate" (any year); nothing: X
  std::string equipment;                  // blanks become _
  std::string additional;                 // the rest of the recording field
  std::int64_t duration_units = 100000;   // record duration in 10 microsecond units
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
  std::string text;        // UTF-8, at most kMaxNoteBytes
};

// A date as EDF+ writes it in texts: 02-JAN-1800.
std::string edf_day_text(const EdfDate& d);

// A number in 8 characters: the integer part, then up to nine decimals
// without trailing zeros, cut at 8 characters (never rounded up).
std::string edf_number(double v);

// The header of a file of `records` data records.
std::string edf_header(const EdfHeader& h, const std::vector<EdfSignal>& signals, int annotation_signals,
                       std::int64_t records);

// Appends the annotation signals of record `record` to `out`: the record's
// time, then notes[record * annotation_signals + j] in signal j where there
// is one.
void append_annotation_signals(std::string& out, const EdfHeader& h, int annotation_signals,
                               std::int64_t record, std::span<const EdfNote> notes);

}  // namespace talvo::analysis
