/*
 * Turns the figures measured from one recording into a JSON value, and that value into two texts:
 * the indented sidecar and the tab-separated table. Numbers are rounded on the way into the JSON,
 * and the table is built from the JSON, not from the measurements, so it comes out alike whether
 * the sidecar was just made or read back. Reading back goes through kept_sidecar, which accepts a
 * text only if it matches the source file and has the fields the table reads. A key renamed in
 * qc_sidecar therefore has to be renamed in qc_table and kept_sidecar too.
 */
#include "report/qc_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "dataset/labels.h"

namespace talvo::report {

namespace {

using nlohmann::json;

// A figure that could not be computed is stored as null, which number_cell later writes as n/a.
json optional_number(const std::optional<double>& v, int digits) {
  return v ? json(rounded(*v, digits)) : json(nullptr);
}

// What version of the figures a sidecar holds: a sidecar of another is made again.
constexpr int kFiguresVersion = 2;

}  // namespace

// Goes through decimal text: scientific notation with digits - 1 places after the point has
// exactly `digits` significant digits, and reading it back gives the nearest double.
// rounded(1234.567, 4) prints 1.235e+03 and returns 1235.
double rounded(double value, int digits) {
  // NaN and the infinities become 0, since JSON has no number for them.
  if (!std::isfinite(value) || value == 0) return std::isfinite(value) ? value : 0;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, digits - 1);
  double back = 0;
  std::from_chars(buf, end, back);
  return ec == std::errc() ? back : value;
}

std::string number_cell(const json& value, int digits) {
  return value.is_number() ? number_cell(value.get<double>(), digits) : std::string("n/a");
}

std::string joined(const json& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t.get<std::string>();
  }
  return out;
}

// to_chars without a precision writes the shortest text that reads back as the same double, which
// is what drops trailing zeros: 0.0500001 at 3 digits gives 0.05.
std::string number_cell(double value, int digits) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, rounded(value, digits));
  return ec == std::errc() ? std::string(buf, end) : std::string("n/a");
}

json qc_sidecar(const RecordingQc& qc, const FileDigest& digest, std::string_view source) {
  json s;
  s["Description"] =
      "Quality figures of the recording, a row per channel; the envelopes, spectra and annotations the "
      "report draws";
  s["Sources"] = json::array({"bids::" + std::string(source)});
  // Size, digest and version are what kept_sidecar compares before a stored sidecar is used again.
  s["SourceSize"] = digest.size;
  s["SourceSHA256"] = digest.sha256;
  s["FiguresVersion"] = kFiguresVersion;
  // Only the reserved text EDF+D means discontinuous; plain EDF and EDF+C both count as
  // continuous.
  s["RecordingType"] = qc.reserved == "EDF+D" ? "discontinuous" : "continuous";
  s["SamplingFrequency"] = rounded(qc.rate, 10);
  s["RecordingDuration"] = rounded(qc.duration, 10);
  s["DataRecords"] = qc.records;
  s["DataRecordDuration"] = rounded(qc.record_seconds, 10);
  s["Gaps"] = qc.gaps;
  s["name"] = {{"Description", "The channel's label, as the EDF+ file gives it"}};
  s["units"] = {{"Description", "The unit of the channel's physical values and of rms"}};
  s["sampling_frequency"] = {{"Description", "Samples per second"}, {"Units", "Hz"}};
  s["rms"] = {
      {"Description", "Root mean square of the physical values over the whole recording (mean not removed)"}};
  s["flat_share"] = {
      {"Description",
       "Share of whole one-second windows whose peak-to-peak amplitude is below the flat threshold "
       "(n/a under one second)"},
      {"FlatThresholdMicrovolts", kFlatMicrovolts}};
  s["clipped_share"] = {{"Description", "Share of samples at the channel's digital minimum or maximum"}};
  s["line_ratio_50"] = {
      {"Description",
       "Power within 49-51 Hz against the power within 1-40 Hz, from the Welch spectrum (n/a when "
       "the recording is shorter than one segment or the rate cannot show 51 Hz)"}};
  s["line_ratio_60"] = {{"Description", "As line_ratio_50, within 59-61 Hz"}};
  // The keys under Levels are the flag names ChannelPass::finish gives, and the limits are the
  // constants it compares with, so this text follows a changed threshold.
  s["flags"] = {{"Description", "The thresholds the channel passes, comma-separated (n/a for none)"},
                {"Levels",
                 {{"flat", "flat_share above " + number_cell(kFlatShareFlag)},
                  {"clipped", "clipped_share above " + number_cell(kClippedShareFlag)},
                  {"line-50", "line_ratio_50 above " + number_cell(kLineRatioFlag)},
                  {"line-60", "line_ratio_60 above " + number_cell(kLineRatioFlag)}}}};
  s["Spectrum"] = {
      {"Method",
       "Welch: 2 s segments, half overlap, mean removed, periodic Hann window, one-sided density "
       "(unit squared per Hz), mean of the segments"},
      {"FirstFrequency", kSpectrumLow},
      {"FrequencyStep", 0.5}};
  json channels = json::array();
  for (const auto& c : qc.channels) {
    json flags = json::array();
    for (const auto& f : c.flags) flags.push_back(f);
    json spectrum = json::array();
    for (double d : c.spectrum) spectrum.push_back(rounded(d, 4));
    // Entry i of both arrays belongs to the same envelope point.
    json low = json::array(), high = json::array();
    for (float v : c.low) low.push_back(rounded(v, 4));
    for (float v : c.high) high.push_back(rounded(v, 4));
    channels.push_back({{"name", dataset::utf8_cell(c.name)},
                        {"units", dataset::utf8_cell(c.unit)},
                        {"sampling_frequency", rounded(c.rate, 10)},
                        {"samples", c.samples},
                        {"rms", rounded(c.rms, 6)},
                        {"flat_share", optional_number(c.flat_share, 6)},
                        {"clipped_share", rounded(c.clipped_share, 6)},
                        {"line_ratio_50", optional_number(c.line_50, 4)},
                        {"line_ratio_60", optional_number(c.line_60, 4)},
                        {"flags", flags},
                        {"envelope_low", low},
                        {"envelope_high", high},
                        {"spectrum", spectrum}});
  }
  s["Channels"] = channels;
  json notes = json::array();
  // Stored as a pair [onset, text]; kept_sidecar reads it by those positions.
  for (const auto& a : qc.annotations) notes.push_back({rounded(a.onset, 10), dataset::utf8_cell(a.text)});
  s["Annotations"] = notes;
  return s;
}

namespace {

bool scalars_only(const json& array) {
  return std::all_of(array.begin(), array.end(), [](const json& v) { return v.is_primitive(); });
}

// Each level indents its children by 2 * (depth + 1) spaces and its closing bracket by 2 * depth.
// The caller has already written the indentation or key before v.
void write_indented(const json& v, int depth, std::string& out) {
  // The replace handler puts the replacement character for invalid UTF-8, where the default one
  // would throw.
  const auto dump = [](const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); };
  const bool object = v.is_object();
  // Single values, empty containers and arrays of plain values go out in one piece. An envelope
  // thus stays on one line, while the annotations, an array of pairs, get a line per pair.
  if ((!object && !v.is_array()) || v.empty() || (v.is_array() && scalars_only(v))) {
    out += dump(v);
    return;
  }
  const std::string inner(static_cast<std::size_t>(2 * (depth + 1)), ' ');
  out += object ? "{\n" : "[\n";
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out += inner;
    // Dumping the key as a JSON value gives it its quotes and escapes.
    if (object) out += dump(json(it.key())) + ": ";
    write_indented(*it, depth + 1, out);
  }
  out += '\n' + std::string(static_cast<std::size_t>(2 * depth), ' ') + (object ? '}' : ']');
}

}  // namespace

std::string sidecar_text(const json& sidecar) {
  std::string out;
  write_indented(sidecar, 0, out);
  return out + "\n";
}

// Needs a sidecar from qc_sidecar or kept_sidecar: operator[] on a constant JSON value requires
// the key to exist. The digits match those used in qc_sidecar, so rounding again here changes
// nothing.
std::string qc_table(const json& sidecar) {
  std::string t =
      "name\tunits\tsampling_frequency\trms\tflat_share\tclipped_share\tline_ratio_50\tline_ratio_"
      "60\tflags\n";
  for (const auto& c : sidecar.value("Channels", json::array())) {
    const std::string flags = joined(c.value("flags", json::array()), ",");
    t += c.value("name", "") + '\t' + c.value("units", "") + '\t' + number_cell(c["sampling_frequency"], 10) +
         '\t' + number_cell(c["rms"], 6) + '\t' + number_cell(c["flat_share"], 6) + '\t' +
         number_cell(c["clipped_share"], 6) + '\t' + number_cell(c["line_ratio_50"], 4) + '\t' +
         number_cell(c["line_ratio_60"], 4) + '\t' + (flags.empty() ? "n/a" : flags) + '\n';
  }
  return t;
}

std::optional<json> kept_sidecar(std::string_view text, const FileDigest& digest) {
  // With exceptions off, broken text comes back as a discarded value.
  json s = json::parse(text, nullptr, false);
  if (s.is_discarded() || !s.is_object()) return std::nullopt;
  // A sidecar changed by hand in any way the pages would trip on is made again.
  try {
    // at throws on a missing key and get on a wrong type, so the discarded reads below are the
    // check itself. A sidecar with FiguresVersion 1 is refused even if the recording is unchanged.
    if (s.at("SourceSize").get<std::uint64_t>() != digest.size ||
        s.at("SourceSHA256").get<std::string>() != digest.sha256 ||
        s.at("FiguresVersion").get<int>() != kFiguresVersion)
      return std::nullopt;
    for (const char* key : {"SamplingFrequency", "RecordingDuration", "DataRecordDuration"})
      (void)s.at(key).get<double>();
    (void)s.at("DataRecords").get<std::int64_t>();
    (void)s.at("Gaps").get<int>();
    (void)s.at("RecordingType").get<std::string>();
    for (const auto& c : s.at("Channels")) {
      (void)c.at("name").get<std::string>();
      (void)c.at("units").get<std::string>();
      for (const char* key : {"sampling_frequency", "rms", "clipped_share"}) (void)c.at(key).get<double>();
      // These three may be null, but the key has to be there.
      for (const char* key : {"flat_share", "line_ratio_50", "line_ratio_60"})
        if (!c.at(key).is_null()) (void)c.at(key).get<double>();
      for (const auto& f : c.at("flags")) (void)f.get<std::string>();
      for (const char* key : {"envelope_low", "envelope_high", "spectrum"})
        for (const auto& v : c.at(key)) (void)v.get<double>();
    }
    for (const auto& a : s.at("Annotations")) {
      (void)a.at(0).get<double>();
      (void)a.at(1).get<std::string>();
    }
  } catch (const json::exception&) {
    // json::exception is the base of both the missing-key and the wrong-type errors.
    return std::nullopt;
  }
  return s;
}

}  // namespace talvo::report
