/*
 * Builds small EDF+ recordings and the tables around them, so that a test knows beforehand what a
 * reader of the dataset will find. Samples come from a caller's function of the sample index, pass
 * through write_edf into one-second records and land under the folder HandDataset keeps. Each add
 * call creates its session folder, writes its files and last appends a row to the session's scans
 * table, which needs that folder to be there.
 */
#include "hand_dataset.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

#include "core/text.h"

namespace fs = std::filesystem;

namespace talvo::testing {

namespace {

// Pads with spaces or cuts to exactly `width` characters. Header fields have no separators, so one
// of the wrong length would shift all that follow.
std::string field(const std::string& text, std::size_t width) {
  std::string f = text.substr(0, width);
  f.resize(width, ' ');
  return f;
}

// At most six significant digits and no trailing zeros: -3276.8 takes seven characters and so fits
// a field of 8.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

constexpr int kAnnotationSamples = 60;  // 120 bytes per record

// Low byte first: -2 becomes 0xFFFE and is written FE FF. A value outside 16 bits wraps round, it
// is not held at the limit.
void append_sample(std::string& out, int v) {
  const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
  out += static_cast<char>(u & 0xff);
  out += static_cast<char>(u >> 8);
}

}  // namespace

std::function<int(std::int64_t)> sine(double hz, double amplitude, int rate) {
  return [=](std::int64_t i) {
    return static_cast<int>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate)));
  };
}

void write_edf(const fs::path& file, const EdfSpec& spec) {
  // The extra signal carries the annotations; it stands last in each header column and in each
  // record.
  const std::size_t ns = spec.channels.size() + 1;
  std::string h;
  h += field("0", 8);
  h += field("X X X X", 80);
  h += field("Startdate 18-FEB-2025 X X X", 80);
  h += "18.02.2510.00.00";
  // 256 bytes for the file and 256 per signal: one channel gives ns = 2 and a header of 768.
  h += field(std::to_string(256 * (ns + 1)), 8);
  h += field(spec.record_onsets.empty() ? "EDF+C" : "EDF+D", 44);
  h += field(std::to_string(spec.records), 8);
  h += field("1", 8);
  h += field(std::to_string(ns), 4);
  // The signal header goes column by column, one field for all channels before the next field. So
  // each call is followed by an append of the same width for the annotation signal.
  const auto each = [&](auto get, std::size_t width) {
    for (const auto& c : spec.channels) h += field(get(c), width);
  };
  each([](const EdfChannelSpec& c) { return c.label; }, 16);
  h += field("EDF Annotations", 16);
  each([](const EdfChannelSpec&) { return std::string(); }, 80);
  h += field("", 80);
  each([](const EdfChannelSpec& c) { return c.unit; }, 8);
  h += field("", 8);
  each([](const EdfChannelSpec& c) { return number(c.physical_min); }, 8);
  h += field("-1", 8);
  each([](const EdfChannelSpec& c) { return number(c.physical_max); }, 8);
  h += field("1", 8);
  each([](const EdfChannelSpec& c) { return std::to_string(c.digital_min); }, 8);
  h += field("-32768", 8);
  each([](const EdfChannelSpec& c) { return std::to_string(c.digital_max); }, 8);
  h += field("32767", 8);
  each([](const EdfChannelSpec&) { return std::string(); }, 80);
  h += field("", 80);
  each([](const EdfChannelSpec& c) { return std::to_string(c.samples); }, 8);
  h += field(std::to_string(kAnnotationSamples), 8);
  each([](const EdfChannelSpec&) { return std::string(); }, 32);
  h += field("", 32);
  // Opening truncates, so a second call with the same path replaces the recording.
  std::ofstream out(file, std::ios::binary);
  out << h;
  for (int r = 0; r < spec.records; ++r) {
    std::string rec;
    // The index runs on across records, so a signal keeps its phase: at 256 samples, record 1
    // starts at index 256.
    for (const auto& c : spec.channels)
      for (int s = 0; s < c.samples; ++s)
        append_sample(rec, c.value(static_cast<std::int64_t>(r) * c.samples + s));
    // When given, record_onsets needs an entry for every record; the index is not checked.
    const double onset = spec.record_onsets.empty() ? r : spec.record_onsets[static_cast<std::size_t>(r)];
    std::string tal = talvo::concat("+", number(onset), "\x14\x14");
    tal += '\0';
    if (r == 0)
      for (const auto& [at, text] : spec.annotations) {
        tal += talvo::concat("+", number(at), "\x14", text, "\x14");
        tal += '\0';
      }
    // Zero bytes fill the 120, which keeps all records the same length. Longer text is cut, so the
    // annotations must fit beside the first record's onset.
    tal.resize(2 * kAnnotationSamples, '\0');
    rec += tal;
    out << rec;
  }
}

std::string sum_events(double reward, int score, const std::vector<std::pair<double, double>>& thresholds) {
  std::string t = "onset\tduration\ttrial_type\tperiod\tstream\tfield\tvalue\tunit\n";
  // Stream 2 gets twice the value: {0, 1.5} gives 1.5 and 3 at second 0. These rows keep the
  // caller's order and precede the period rows whatever their onsets.
  for (const auto& [at, v] : thresholds)
    for (int stream = 1; stream <= 2; ++stream)
      t += number(at) + "\tn/a\tTHRESH\tn/a\t" + std::to_string(stream) + "\tthreshold\t" +
           number(v * stream) + "\tn/a\n";
  t += "2\t60\tPERIOD\t1\tn/a\tscore\t" + std::to_string(score) + "\tn/a\n";
  t += "2\t60\tPERIOD\t1\tn/a\toverall reward\t" + number(reward) + "\t%\n";
  return t;
}

HandDataset::HandDataset(fs::path dir, const std::string& name) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  // The name goes into the JSON as it is, so the caller must already have escaped its quotes and
  // backslashes.
  std::ofstream(dir_ / "dataset_description.json", std::ios::binary)
      << "{\n  \"Name\": \"" << name << "\",\n  \"BIDSVersion\": \"1.9.0\",\n  \"DatasetType\": \"raw\"\n}\n";
}

void HandDataset::scans_row(const std::string& sub, const std::string& ses, const std::string& file,
                            const std::string& acq_time) {
  const fs::path scans =
      dir_ / ("sub-" + sub) / ("ses-" + ses) / ("sub-" + sub + "_ses-" + ses + "_scans.tsv");
  // Asked before the stream opens, because opening creates the file and the heading would then be
  // left out.
  const bool fresh = !fs::exists(scans);
  std::ofstream out(scans, std::ios::binary | std::ios::app);
  if (fresh) out << "filename\tacq_time\n";
  out << file << '\t' << acq_time << '\n';
}

fs::path HandDataset::add_eeg(const std::string& sub, const std::string& ses, const std::string& task,
                              const std::string& acq, const EdfSpec& spec, const std::string& acq_time) {
  const std::string name = "sub-" + sub + "_ses-" + ses + "_task-" + task + "_acq-" + acq + "_eeg.edf";
  const fs::path folder = dir_ / ("sub-" + sub) / ("ses-" + ses) / "eeg";
  fs::create_directories(folder);
  write_edf(folder / name, spec);
  scans_row(sub, ses, "eeg/" + name, acq_time);
  return folder / name;
}

void HandDataset::add_beh(const std::string& sub, const std::string& ses, const std::string& task,
                          const std::string& acq, const std::string& events, const std::string& acq_time) {
  const std::string stem = "sub-" + sub + "_ses-" + ses + "_task-" + task + "_acq-" + acq;
  const fs::path folder = dir_ / ("sub-" + sub) / ("ses-" + ses) / "beh";
  fs::create_directories(folder);
  std::ofstream(folder / (stem + "_beh.tsv"), std::ios::binary) << "second\tDATA_1_C\n1\t5\n";
  std::ofstream(folder / (stem + "_events.tsv"), std::ios::binary) << events;
  // Only the _beh.tsv gets a scans row; the events table has none.
  scans_row(sub, ses, "beh/" + stem + "_beh.tsv", acq_time);
}

}  // namespace talvo::testing
