#include "analysis/edf_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace talvo::analysis {

namespace {

constexpr std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                 "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// `text` cut or filled with blanks to `width`.
void field(std::string& out, std::string_view text, std::size_t width) {
  text = text.substr(0, std::min(text.size(), width));
  out += text;
  out.append(width - text.size(), ' ');
}

std::string underscored(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

}  // namespace

std::string edf_day_text(const EdfDate& d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02u-%s-%04d", d.day % 100, kMonths[(d.month + 11) % 12], d.year);
  return buf;
}

namespace {

// `value` in `units` per second as seconds: the whole seconds, then (when
// there is a fraction, or `always`) a point and `digits` decimals, trailing
// zeros dropped when `strip` is set.
std::string seconds_text(std::int64_t value, std::int64_t units, int digits, bool strip,
                         bool always = false) {
  std::string s = std::to_string(value / units);
  const std::int64_t frac = value % units;
  if (frac == 0 && !always) return s;
  char buf[32];
  std::snprintf(buf, sizeof buf, ".%0*lld", digits, static_cast<long long>(frac));
  s += buf;
  if (strip)
    while (s.back() == '0') s.pop_back();
  return s;
}

// The patient field: code, sex, birth date and name, each X when unknown.
// The code leaves room for the rest, and the name for three blanks at the end.
std::string patient_field(const EdfHeader& h) {
  const std::string sex = h.sex == 'M' || h.sex == 'F' ? std::string(1, h.sex) : "X";
  const std::string born = h.birthdate ? edf_day_text(*h.birthdate) : "X";
  std::string code = h.patient_code.empty() ? "X" : underscored(h.patient_code);
  const std::size_t rest = 4 + sex.size() + born.size() + 1;
  if (code.size() > 80 - 2 - rest) code.resize(80 - 2 - rest);
  std::string p = code + " " + sex + " " + born + " ";
  std::string name = underscored(h.patient_name);
  const std::size_t room = p.size() + 3 < 80 ? 80 - p.size() - 3 : 0;
  if (name.size() > room) name.resize(room);
  p += name.empty() ? "X" : name;
  return p;
}

// The recording field: start date, administration code and technician (X),
// equipment (at most 40 characters when an additional text follows), then
// the additional text in what is left of the 80 characters.
std::string recording_field(const EdfHeader& h) {
  std::string r = "Startdate " + (h.recording_date ? edf_day_text(*h.recording_date) : "X") + " X X ";
  std::string equipment = underscored(h.equipment);
  if (!h.additional.empty() && equipment.size() > 40) equipment.resize(40);
  r += equipment.empty() ? "X" : equipment;
  if (!h.additional.empty() && r.size() + 1 < 80) {
    r += ' ';
    r += h.additional.substr(0, 80 - r.size());
  }
  return r;
}

std::string integer(long long v) { return std::to_string(v); }

}  // namespace

std::string edf_number(double v) {
  // The most decimals that fit, rounded. Trailing zeros are dropped only
  // where the number is exact (16383.5, not 16383.50), as EDFlib writes it;
  // a rounded number keeps them (-2262.30).
  for (int decimals = 9; decimals >= 0; --decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    std::string s = buf;
    if (s.size() > 8) continue;
    if (std::strtod(buf, nullptr) == v && s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    if (s.front() == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);  // no -0
    return s.empty() ? "0" : s;
  }
  // Only a number of more than 8 digits gets here (the callers keep below).
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return std::string(buf).substr(0, 8);
}

std::string edf_header(const EdfHeader& h, const std::vector<EdfSignal>& signals,
                       const AnnotationLayout& annotations, std::int64_t records) {
  const int annotation_signals = annotations.signals;
  const std::size_t n = signals.size() + static_cast<std::size_t>(annotation_signals);
  std::string out;
  out.reserve(256 * (n + 1));
  field(out, "0", 8);
  field(out, patient_field(h), 80);
  field(out, recording_field(h), 80);
  char buf[32];
  // After 2084 the year reads "yy": the true date stands in "Startdate".
  if (h.start_date.year > 2084)
    std::snprintf(buf, sizeof buf, "%02u.%02u.yy", h.start_date.day % 100, h.start_date.month % 100);
  else
    std::snprintf(buf, sizeof buf, "%02u.%02u.%02d", h.start_date.day % 100, h.start_date.month % 100,
                  h.start_date.year % 100);
  field(out, buf, 8);
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02u", h.hour % 100, h.minute % 100, h.second % 100);
  field(out, buf, 8);
  field(out, integer(static_cast<long long>(256 * (n + 1))), 8);
  field(out, h.discontinuous ? "EDF+D" : "EDF+C", 44);
  field(out, integer(records), 8);
  field(out, seconds_text(h.duration_units, 100000, 5, true), 8);
  field(out, integer(static_cast<long long>(n)), 4);

  auto each = [&](auto&& signal_text, std::string_view annotation_text, std::size_t width) {
    for (const auto& s : signals) field(out, signal_text(s), width);
    for (int j = 0; j < annotation_signals; ++j) field(out, annotation_text, width);
  };
  each([](const EdfSignal& s) { return s.label; }, kAnnotationLabel, 16);
  each([](const EdfSignal&) { return std::string(); }, "", 80);  // transducer
  each([](const EdfSignal& s) { return s.unit; }, "", 8);
  each([](const EdfSignal& s) { return edf_number(s.physical_minimum); }, "-1", 8);
  each([](const EdfSignal& s) { return edf_number(s.physical_maximum); }, "1", 8);
  each([](const EdfSignal&) { return std::string("-32768"); }, "-32768", 8);
  each([](const EdfSignal&) { return std::string("32767"); }, "32767", 8);
  each([](const EdfSignal&) { return std::string(); }, "", 80);  // prefiltering
  each([](const EdfSignal& s) { return integer(s.samples_per_record); }, integer(annotations.bytes / 2), 8);
  each([](const EdfSignal&) { return std::string(); }, "", 32);
  return out;
}

std::size_t note_bytes(const EdfNote& note) {
  return 1 + seconds_text(note.onset, kOnsetUnitsPerSecond, 4, false).size() + 1 + note.text.size() + 2;
}

namespace {

// The record's time, given in units of 100 ns; shown with seven decimals
// unless records last whole seconds.
std::string record_time(std::int64_t duration_units, std::int64_t time) {
  return concat("+", seconds_text(time, kRecordTimeUnitsPerSecond, 7, false, duration_units % 100000 != 0),
                "\x14\x14");
}

}  // namespace

std::size_t record_time_bytes(std::int64_t duration_units, std::int64_t time) {
  return record_time(duration_units, time).size() + 1;
}

void append_annotation_signals(std::string& out, const EdfHeader& h, const AnnotationLayout& layout,
                               std::int64_t time, std::span<const EdfNote> notes) {
  for (int j = 0; j < layout.signals; ++j) {
    const std::size_t start = out.size();
    if (j == 0) {
      out += record_time(h.duration_units, time);
      out += '\0';
    }
    const std::size_t first = static_cast<std::size_t>(j) * layout.per_signal;
    for (std::size_t k = first; k < notes.size() && k < first + layout.per_signal; ++k) {
      out += '+';
      out += seconds_text(notes[k].onset, kOnsetUnitsPerSecond, 4, false);
      out += '\x14';
      out += notes[k].text;
      out += '\x14';
      out += '\0';
    }
    out.resize(start + static_cast<std::size_t>(layout.bytes), '\0');
  }
}

}  // namespace talvo::analysis
