#include "analysis/edf_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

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
// equipment (at most 40 characters), then the additional text in what is left
// up to 66 characters.
std::string recording_field(const EdfHeader& h) {
  std::string r = "Startdate " + (h.recording_date ? edf_day_text(*h.recording_date) : "X") + " X X ";
  std::string equipment = underscored(h.equipment);
  if (equipment.size() > 40) equipment.resize(40);
  r += equipment.empty() ? "X" : equipment;
  if (!h.additional.empty() && r.size() + 1 < 66) {
    r += ' ';
    r += h.additional.substr(0, 66 - r.size());
  }
  return r;
}

std::string integer(long long v) { return std::to_string(v); }

}  // namespace

std::string edf_number(double v) {
  long long q = static_cast<long long>(v);
  const double frac = v - static_cast<double>(q);
  std::string s = v < 0 ? "-" : "";
  s += std::to_string(q < 0 ? -q : q);
  long long digits = static_cast<long long>(frac * 1e9);
  if (digits < 0) digits = -digits;
  if (digits != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%09lld", digits);
    s += buf;
    while (s.back() == '0') s.pop_back();
  }
  if (s.size() > 8) s.resize(8);
  return s;
}

std::string edf_header(const EdfHeader& h, const std::vector<EdfSignal>& signals, int annotation_signals,
                       std::int64_t records) {
  const std::size_t n = signals.size() + static_cast<std::size_t>(annotation_signals);
  std::string out;
  out.reserve(256 * (n + 1));
  field(out, "0", 8);
  field(out, patient_field(h), 80);
  field(out, recording_field(h), 80);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02d", h.start_date.day % 100, h.start_date.month % 100,
                h.start_date.year % 100);
  field(out, buf, 8);
  std::snprintf(buf, sizeof buf, "%02u.%02u.%02u", h.hour % 100, h.minute % 100, h.second % 100);
  field(out, buf, 8);
  field(out, integer(static_cast<long long>(256 * (n + 1))), 8);
  field(out, "EDF+C", 44);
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
  each([](const EdfSignal& s) { return integer(s.samples_per_record); }, integer(kAnnotationBytes / 2), 8);
  each([](const EdfSignal&) { return std::string(); }, "", 32);
  return out;
}

void append_annotation_signals(std::string& out, const EdfHeader& h, int annotation_signals,
                               std::int64_t record, std::span<const EdfNote> notes) {
  // The record's time in units of 100 ns; shown with seven decimals unless
  // records last whole seconds.
  const std::int64_t ns100 = record * h.duration_units * 100;
  const bool whole = h.duration_units % 100000 == 0;
  for (int j = 0; j < annotation_signals; ++j) {
    const std::size_t start = out.size();
    if (j == 0) {
      out += '+';
      out += seconds_text(ns100, 10000000, 7, false, !whole);
      out += "\x14\x14";
      out += '\0';
    }
    const auto k = static_cast<std::size_t>(record * annotation_signals + j);
    if (k < notes.size()) {
      out += '+';
      out += seconds_text(notes[k].onset, kOnsetUnitsPerSecond, 4, false);
      out += '\x14';
      out += notes[k].text;
      out += '\x14';
      out += '\0';
    }
    out.resize(start + kAnnotationBytes, '\0');
  }
}

}  // namespace talvo::analysis
