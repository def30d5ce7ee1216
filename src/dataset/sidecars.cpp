/*
 * Builds the JSON sidecars and tab-separated tables from the facts of an EDF+ file or from a
 * loaded SUM file. The EEG texts rest on the signal labels, which decide a channel's type, its
 * reference and the placement scheme. The behavioural texts rework the tables of the analysis
 * code: they are split into cells, renamed or reordered, and joined again. Each sidecar's keys
 * have to match the header of its table, so a column changed in one must be changed in the other.
 * Everything is returned as text; nothing is written to disk here.
 */
#include "dataset/sidecars.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "analysis/sum_tables.h"
#include "dataset/labels.h"

namespace talvo::dataset {

namespace {

using Json = nlohmann::ordered_json;

// With the replace handler, bytes that are no valid UTF-8 become U+FFFD; the default would throw.
// The ordered type keeps the keys in the order they are set.
std::string dump(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

// The blanks on both sides matter: " type " must stand inside the label, and every signal without
// it is treated as EEG.
bool is_misc(std::string_view label) { return label.find(" type ") != std::string_view::npos; }

// EDF's "uV" as the dataset's tables write micro.
std::string unit_of(std::string_view edf_unit) {
  // The two bytes are the micro sign, U+00B5, in UTF-8.
  if (edf_unit == "uV") return "\xc2\xb5V";
  return edf_unit.empty() ? "n/a" : cell_text(edf_unit);
}

double top_rate(const EdfFacts& edf) {
  double r = 0;
  for (const auto& s : edf.signals) r = std::max(r, s.rate);
  return r;
}

// Empty cells are kept so that columns stay in place: "a", tab, tab, "b" gives three cells, and an
// empty line gives one empty cell.
std::vector<std::string> split(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    cells.emplace_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return cells;
    start = tab + 1;
  }
}

// Calls `row` with the cells of each line of a table text.
template <class F>
void each_row(std::string_view table, F row) {
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    // A last line without a line break still counts, while a break at the very end opens no
    // further row.
    if (end == std::string_view::npos) end = table.size();
    row(split(table.substr(start, end - start)));
    start = end + 1;
  }
}

std::string joined(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += '\t';
    // An empty cell becomes "n/a" here, so callers can pass an empty string for a missing value.
    out += cells[i].empty() ? "n/a" : cells[i];
  }
  return out + '\n';
}

// The table's name of a series column ("DATA 1 C" becomes "DATA_1_C").
std::string column_key(std::string name) {
  if (name == "second [s]") return "second";
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// Takes the name apart at its first two underscores: "DATA_1_C" is series DATA, stream 1, letter
// C, and "PERCENT_total" has the stream "total" and no letter. A series not listed gets a general
// text with the whole key.
std::string column_description(const std::string& key) {
  const std::size_t cut = key.find('_');
  const std::string series = key.substr(0, cut);
  const std::string rest = cut == std::string::npos ? "" : key.substr(cut + 1);
  const std::size_t cut2 = rest.find('_');
  const std::string stream = rest.substr(0, cut2);
  const std::string letter = cut2 == std::string::npos ? "" : rest.substr(cut2 + 1);
  const std::string of = stream == "total" ? "the total over all streams" : "stream " + stream;
  const std::string format = letter.empty() ? "" : " (format letter " + letter + ")";
  if (series == "DATA") return "Per-second feedback value of " + of + format + ", as stored (16-bit number)";
  if (series == "PERCENT") return "Per-second reward percentage of " + of + ", as stored (16-bit number)";
  if (series == "AVERAGE") return "Per-second average of " + of + format + ", as stored (16-bit number)";
  if (series == "PERIPH") return "Per-second peripheral value " + stream + ", as stored (16-bit number)";
  return "Per-second value " + key + ", as stored (16-bit number)";
}

}  // namespace

std::optional<std::string> site_reference(std::string_view label) {
  // The last dash counts: "C3-A1" gives "A1", and "F3-C3-A2" gives "A2". A label with nothing
  // before or after that dash has no reference.
  const std::size_t dash = label.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= label.size()) return std::nullopt;
  if (is_misc(label)) return std::nullopt;
  return cell_text(label.substr(dash + 1));
}

std::optional<DeviceFacts> device_of_equipment(std::string_view equipment) {
  // The digits at the start of `text`, taken off it.
  const auto digits = [](std::string_view& text) {
    // find_first_not_of gives npos when the text is digits to its end, so the size bounds the
    // count.
    const std::size_t n = std::min(text.find_first_not_of("0123456789"), text.size());
    std::string out(text.substr(0, n));
    text.remove_prefix(n);
    return out;
  };
  std::string_view rest = equipment;
  if (!rest.starts_with("device_type_")) return std::nullopt;
  rest.remove_prefix(12);
  const std::string type = digits(rest);
  if (type.empty() || !rest.starts_with("_ID_")) return std::nullopt;
  rest.remove_prefix(4);
  const std::string id = digits(rest);
  // After the serial number only the end or another underscore may follow: "device_type_3_ID_7"
  // gives "device type 3" and "7", while "device_type_3_ID_7b" gives nothing.
  if (id.empty() || (!rest.empty() && rest.front() != '_')) return std::nullopt;
  return DeviceFacts{"device type " + type, id};
}

// The scheme is given only when every site of every EEG label is in the list. A single other name,
// such as T7, leaves it out for the whole file.
std::optional<std::string> placement_scheme(const EdfFacts& edf) {
  // The positions of the 10-20 system, ear lobes among them (as T3, not T7).
  static const std::set<std::string> k1020 = {"fp1", "fpz", "fp2", "f7", "f3", "fz", "f4", "f8",
                                              "t3",  "c3",  "cz",  "c4", "t4", "t5", "p3", "pz",
                                              "p4",  "t6",  "o1",  "oz", "o2", "a1", "a2"};
  std::size_t named = 0;
  for (const auto& s : edf.signals) {
    if (is_misc(s.label)) continue;
    std::string_view rest = s.label;
    while (true) {
      const std::size_t dash = rest.find('-');
      std::string site(rest.substr(0, dash));
      // The list is in lower case, so "Fp1" and "FP1" both match.
      for (char& c : site) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (!k1020.count(site)) return std::nullopt;
      ++named;
      if (dash == std::string_view::npos) break;
      rest.remove_prefix(dash + 1);
    }
  }
  // A file with only misc signals names no site at all, and so proves no scheme.
  if (named == 0) return std::nullopt;
  return "10-20";
}

std::string eeg_sidecar(std::string_view task, const EdfFacts& edf, std::optional<double> line_frequency) {
  // A set, so that each reference is given once and in sorted order: C3-A1, C4-A2 and Cz-A1 give
  // "A1, A2".
  std::set<std::string> references;
  std::size_t eeg = 0, misc = 0;
  for (const auto& s : edf.signals) {
    if (is_misc(s.label)) {
      ++misc;
      continue;
    }
    ++eeg;
    if (auto r = site_reference(s.label)) references.insert(*r);
  }
  std::string reference;
  for (const auto& r : references) reference += (reference.empty() ? "" : ", ") + r;
  Json j;
  j["TaskName"] = std::string(task);
  // Signals may differ in rate; the highest stands here, and channels_table adds a column with
  // each signal's own.
  j["SamplingFrequency"] = top_rate(edf);
  if (line_frequency)
    j["PowerLineFrequency"] = *line_frequency;
  else
    j["PowerLineFrequency"] = "n/a";
  j["EEGReference"] = reference.empty() ? "n/a" : reference;
  // The scheme and the device fields are left out when unknown, whereas the reference and the line
  // frequency are written as "n/a".
  if (const auto scheme = placement_scheme(edf)) j["EEGPlacementScheme"] = *scheme;
  if (const auto device = device_of_equipment(edf.equipment)) {
    j["ManufacturersModelName"] = device->model;
    j["DeviceSerialNumber"] = device->serial;
  }
  j["SoftwareFilters"] = "n/a";
  j["RecordingDuration"] = edf.duration;
  j["RecordingType"] = edf.discontinuous ? "discontinuous" : "continuous";
  j["EEGChannelCount"] = eeg;
  // Signals are sorted into EEG and misc only, so these three counts are fixed.
  j["EOGChannelCount"] = 0;
  j["ECGChannelCount"] = 0;
  j["EMGChannelCount"] = 0;
  j["MiscChannelCount"] = misc;
  return dump(j);
}

std::string channels_table(const EdfFacts& edf) {
  const double top = top_rate(edf);
  const bool lower =
      std::any_of(edf.signals.begin(), edf.signals.end(), [&](const EdfSignal& s) { return s.rate != top; });
  std::string out =
      lower ? "name\ttype\tunits\tsampling_frequency\treference\n" : "name\ttype\tunits\treference\n";
  for (const auto& s : edf.signals) {
    std::vector<std::string> cells = {cell_text(s.label), is_misc(s.label) ? "MISC" : "EEG", unit_of(s.unit)};
    // The rate's cell must be added before the reference, in the order of the header chosen above.
    if (lower) cells.push_back(number_text(s.rate));
    cells.push_back(site_reference(s.label).value_or("n/a"));
    out += joined(cells);
  }
  return out;
}

std::string eeg_events_table(const EdfFacts& edf) {
  std::string out = "onset\tduration\ttrial_type\tvalue\n";
  for (const auto& a : edf.annotations) {
    // Done before the split, so that a tab or line break within an annotation cannot open a new
    // cell or row.
    const std::string text = utf8_cell(a.text);  // EDF+ annotations are UTF-8
    // Only the first ": " splits: "Key: a: b" gives type "Key" and value "a: b". Without one, as
    // in "End of data", the whole text is the type and the value ends up as "n/a".
    const std::size_t colon = text.find(": ");
    const std::string type = colon == std::string::npos ? text : text.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : text.substr(colon + 2);
    out += joined({a.onset, a.duration, type, value});
  }
  return out;
}

std::string eeg_events_sidecar() {
  Json j;
  j["onset"] = {{"Description", "Time of the EDF+ annotation from the start of the recording"},
                {"Units", "s"}};
  j["duration"] = {{"Description", "Duration the EDF+ annotation gives, 0 where it gives none"},
                   {"Units", "s"}};
  j["trial_type"] = {
      {"Description",
       "The annotation's text up to \": \": the event kind of the recording's control entries "
       "(Set, Userm, Key, Pause, User, Quit, ...), DC and the channel for a DC value, Site and "
       "the channel for a site change, End of data where the data end"}};
  j["value"] = {{"Description",
                 "The annotation's text after \": \" (the event's text, the DC value, the new "
                 "site), n/a where there is none"}};
  return dump(j);
}

std::string beh_table(const sum::SumFile& f) {
  std::string out;
  bool header = true;
  // Without a series table the text is empty, no row is visited and the result is empty too. Only
  // the first row holds names, so only that one goes through column_key.
  each_row(analysis::series_table(f).value_or(std::string()), [&](std::vector<std::string> cells) {
    if (header)
      for (auto& c : cells) c = column_key(c);
    header = false;
    out += joined(cells);
  });
  return out;
}

std::string beh_sidecar(std::string_view task, const sum::SumFile& f) {
  Json j;
  j["TaskName"] = std::string(task);
  const std::string table = analysis::series_table(f).value_or(std::string());
  // The names come from the same header line that beh_table rewrites, through the same column_key,
  // so the keys are the table's columns.
  const auto names = split(std::string_view(table).substr(0, table.find('\n')));
  for (const auto& name : names) {
    const std::string key = column_key(name);
    if (key == "second")
      j[key] = {{"Description", "Second of the session, counted from its start"}, {"Units", "s"}};
    else if (key == "block")
      j[key] = {{"Description",
                 "1 for a second's first records; 2, 3, ... for the records of blocks that overlap "
                 "seconds of earlier blocks, in rows of their own"}};
    else
      j[key] = {{"Description", column_description(key)}};
  }
  return dump(j);
}

std::string beh_events_table(const sum::SumFile& f) {
  std::vector<std::vector<std::string>>
      rows;  // onset, duration, trial_type, period, stream, field, value, unit
  bool header = true;
  each_row(analysis::events_table(f), [&](const std::vector<std::string>& c) {
    // Skips the header and any row too short for the seven cells read below.
    if (header || c.size() < 7) {
      header = false;
      return;
    }
    rows.push_back({c[0], "n/a", c[1], c[2], c[3], c[4], c[5], c[6]});
  });
  // A period's rows last as long as the period, where the summary gives its length.
  std::map<std::string, std::string> length_of_period;
  // A pass of its own, because the length may stand after other rows of its period. If a period
  // gives more than one, the last is used.
  for (const auto& r : rows)
    if (r[2] == "PERIOD" && r[5] == "length" && r[6] != "n/a") length_of_period[r[3]] = r[6];
  for (auto& r : rows)
    if (r[2] == "PERIOD" && length_of_period.count(r[3])) r[1] = length_of_period[r[3]];
  // In onset order (the summary lists periods after the events within them).
  const auto onset = [](const std::vector<std::string>& r) {
    char* end = nullptr;
    const double v = std::strtod(r[0].c_str(), &end);
    // An onset that does not start with a number, such as "n/a", sorts to the end.
    return end == r[0].c_str() ? std::numeric_limits<double>::infinity() : v;
  };
  // The sort is stable, so entries with the same onset stay in the order of the summary.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const auto& a, const auto& b) { return onset(a) < onset(b); });
  std::string out = "onset\tduration\ttrial_type\tperiod\tstream\tfield\tvalue\tunit\n";
  for (const auto& r : rows) out += joined(r);
  return out;
}

// The keys are the eight columns of beh_events_table, in the same order.
std::string beh_events_sidecar() {
  Json j;
  j["onset"] = {{"Description", "Second of the session at which the entry takes effect"}, {"Units", "s"}};
  j["duration"] = {{"Description",
                    "For the rows of a period (PERIOD), the period's length where the summary "
                    "file gives it; n/a for the other rows, whose duration it does not record"},
                   {"Units", "s"}};
  j["trial_type"] = {
      {"Description",
       "Kind of summary record: THRESH, FREQ, SCALE, SITE, MODE, MARK, BEGIN or END of a period (as the "
       "summary file names its events), or PERIOD for the values of a whole period"}};
  j["period"] = {{"Description", "Number of the training period the entry belongs to, from 1"}};
  j["stream"] = {{"Description", "Number of the feedback stream the value belongs to, from 1"}};
  j["field"] = {{"Description",
                 "Which value the row gives: threshold, band low, band high, scale, site, feedback mode, "
                 "reward direction, mark, begin, overall reward, start, end, length, score, game, extra band "
                 "N value M, amplitude, percent, band"}};
  j["value"] = {{"Description", "The value, as the summary file stores it"}};
  j["unit"] = {{"Description", "Unit of the value (Hz, %, s), n/a where the file gives none"}};
  return dump(j);
}

}  // namespace talvo::dataset
