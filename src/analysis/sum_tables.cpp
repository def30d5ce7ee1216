#include "analysis/sum_tables.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "core/text.h"
#include "formats/sum/loader.h"
#include "platform/calendar.h"
#include "platform/file_reader.h"
#include "platform/file_set.h"
#include "platform/host_names.h"

namespace talvo::analysis {

namespace {

using sum::DataSeg;
using sum::SumFile;

// Texts of the format are Latin-1 bytes; the tables and the sidecar are UTF-8.
std::string utf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A cell: UTF-8, with tabs and line breaks (which would split the row) as
// blanks; a cell holding a double quote is quoted as RFC 4180 quotes CSV
// fields (inner quotes doubled), so that readers that honour quotes (Python's
// csv, pandas, R) read back the text as written instead of taking the quote
// for the start of a field that runs on over the next rows.
std::string cell(std::string_view text) {
  std::string out = utf8(text);
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  if (out.find('"') == std::string::npos) return out;
  std::string quoted = "\"";
  for (char c : out) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

// A file name for the sidecar: as it is when its bytes are UTF-8 already (a
// name made on Linux), else converted from Latin-1 as the suite's texts.
std::string name_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = c < 0x80                          ? 1
                          : (c & 0xE0) == 0xC0 && c >= 0xC2 ? 2
                          : (c & 0xF0) == 0xE0              ? 3
                          : (c & 0xF8) == 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
    if (n == 0 || i + n > bytes.size()) return utf8(bytes);
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return utf8(bytes);
    i += n;
  }
  return std::string(bytes);
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

struct Series {
  std::string name;
  const DataSeg* seg;
};

std::vector<Series> present_series(const SumFile& f) {
  std::vector<Series> out;
  auto add = [&](const char* name, const std::vector<DataSeg>& list) {
    if (!list.empty() && list.front().width > 0) out.push_back({name, &list.front()});
  };
  add("DATA", f.seg);
  add("PERCENT", f.pct);
  add("AVERAGE", f.avg);
  add("PERIPH", f.periph);
  return out;
}

std::string column_name(const SumFile& f, const Series& s, int i) {
  const std::string n = std::to_string(i + 1);
  if (s.name == "DATA" || s.name == "AVERAGE") {
    std::string name = concat(s.name, " ", n);
    if (static_cast<std::size_t>(i) < f.formatstring.size())
      name += concat(" ", cell(f.formatstring.substr(static_cast<std::size_t>(i), 1)));
    return name;
  }
  if (s.name == "PERCENT" && f.has_total_in_percent && i == s.seg->width - 1) return "PERCENT total";
  return s.name + " " + n;
}

// One row of the events table.
struct Row {
  int second;
  std::string record;
  std::string period;
  std::string stream;
  std::string field;
  std::string value;
  std::string unit;
};

void event_rows(const sum::EventSeg& e, std::vector<Row>& rows) {
  const std::string name = trimmed(e.type_name);
  auto add = [&](std::string stream, std::string field, std::string value, std::string unit = {}) {
    rows.push_back({e.start, name, e.period ? std::to_string(*e.period + 1) : "", std::move(stream),
                    std::move(field), std::move(value), std::move(unit)});
  };
  switch (e.type) {
    case sum::SUM_THRESH:
      for (std::size_t i = 0; i < e.thresh.size(); ++i)
        add(std::to_string(i + 1), "threshold", number(e.thresh[i]));
      break;
    case sum::SUM_FREQ:
      for (std::size_t i = 0; i < e.freq.size(); ++i) {
        add(std::to_string(i + 1), "band low", number(e.freq[i].first), "Hz");
        add(std::to_string(i + 1), "band high", number(e.freq[i].second), "Hz");
      }
      break;
    case sum::SUM_SCALE:
      for (std::size_t i = 0; i < e.scale.size(); ++i)
        add(std::to_string(i + 1), "scale", std::to_string(e.scale[i]));
      break;
    case sum::SUM_SITE:
      for (const auto& s : e.sites) add("", "site", cell(s));
      break;
    case sum::SUM_MODE:
      add("", "feedback mode", cell(e.feedbackmode.value_or("")));
      if (e.reward_directions)
        for (std::size_t i = 0; i < e.reward_directions->size(); ++i)
          add(std::to_string(i + 1), "reward direction", std::to_string((*e.reward_directions)[i]));
      break;
    case sum::SUM_MARK:
      add("", "mark", cell(e.markdata));
      break;
    case sum::SUM_PERIOD:
      if (name == "END")
        add("", "overall reward", std::to_string(e.overall_reward), "%");
      else
        add("", "begin", "");
      break;
    default:
      add("", "event", "");
  }
}

void period_rows(const sum::Per& p, std::vector<Row>& rows) {
  const std::string n = std::to_string(p.period_number);
  auto add = [&](std::string stream, std::string field, std::string value, std::string unit = {}) {
    rows.push_back(
        {p.start, "PERIOD", n, std::move(stream), std::move(field), std::move(value), std::move(unit)});
  };
  add("", "start", std::to_string(p.start), "s");
  add("", "end", std::to_string(p.end), "s");
  add("", "length", std::to_string(p.delta_time), "s");
  add("", "score", std::to_string(p.delta_score));
  add("", "overall reward", std::to_string(p.overall_reward), "%");
  add("", "game", cell(p.gameused));
  for (std::size_t b = 0; b < p.xdata.size(); ++b)
    for (std::size_t j = 0; j < p.xdata[b].size(); ++j)
      add("", "extra band " + std::to_string(b + 1) + " value " + std::to_string(j + 1),
          number(p.xdata[b][j]));
  for (std::size_t i = 0; i < p.ampl.size(); ++i) {
    const std::string s = std::to_string(i + 1);
    add(s, "amplitude", number(p.ampl[i]));
    if (i < p.percent.size()) add(s, "percent", number(p.percent[i]), "%");
    if (i < p.thresh.size()) add(s, "threshold", number(p.thresh[i]));
    if (i < p.freqtext.size()) add(s, "band", cell(p.freqtext[i]), "Hz");
  }
  for (const auto& site : p.sitelist) add("", "site", cell(site));
}

std::string recorded(const SumFile& f) {
  const auto d = platform::civil_date(f.datecode);
  if (!d || f.timecode >= 86400) return {};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", d->year, d->month, d->day,
                f.timecode / 3600, f.timecode / 60 % 60, f.timecode % 60);
  return buf;
}

// Names as the suite's bytes (on Windows path::string() would give UTF-8).
std::string stem_of(const std::filesystem::path& p) { return platform::bytes_from_path(p.stem()); }
std::string name_of(const std::filesystem::path& p) { return platform::bytes_from_path(p); }

}  // namespace

std::optional<std::string> series_table(const SumFile& f) {
  // Each series by its blocks' own seconds: the record of second t is that of
  // the last block stamped to cover t; a second no block covers stays empty
  // (the loader's merge fills gaps with copies of the record before them).
  struct Placed {
    const Series* series;
    int lo;
    std::vector<std::int64_t> record;  // per second from lo; -1: no block covers it
  };
  const auto series = present_series(f);
  std::string out = "second [s]";
  std::vector<Placed> placed;
  int lo = 0, hi = -1;
  std::size_t columns = 1;
  for (const auto& s : series) {
    for (int i = 0; i < s.seg->width; ++i) out += concat("\t", column_name(f, s, i));
    columns += static_cast<std::size_t>(s.seg->width);
    std::vector<DataSeg::Part> parts = s.seg->parts;
    if (parts.empty()) parts = {{s.seg->start, 0, s.seg->records()}};
    Placed p{&s, 0, {}};
    int first = 0, last = -1;
    for (const auto& part : parts) {
      if (part.records == 0) continue;
      const int end = part.start + static_cast<int>(part.records) - 1;
      first = last < first ? part.start : std::min(first, part.start);
      last = std::max(last, end);
    }
    if (last < first) continue;
    p.lo = first;
    p.record.assign(static_cast<std::size_t>(last - first + 1), -1);
    for (const auto& part : parts)
      for (std::size_t k = 0; k < part.records; ++k)
        p.record[static_cast<std::size_t>(part.start - first) + k] =
            static_cast<std::int64_t>(part.first + k);
    if (hi < lo) {
      lo = first;
      hi = last;
    } else {
      lo = std::min(lo, first);
      hi = std::max(hi, last);
    }
    placed.push_back(std::move(p));
  }
  out += '\n';
  if (hi >= lo && static_cast<std::uint64_t>(hi - lo + 1) * columns > kMaxSeriesCells) return std::nullopt;
  for (int t = lo; t <= hi; ++t) {
    out += std::to_string(t);
    for (const auto& s : series) {
      const Placed* p = nullptr;
      for (const auto& q : placed)
        if (q.series == &s) p = &q;
      const std::int64_t at = p ? std::int64_t{t} - p->lo : -1;
      const std::int64_t r = p && at >= 0 && at < static_cast<std::int64_t>(p->record.size())
                                 ? p->record[static_cast<std::size_t>(at)]
                                 : -1;
      for (int i = 0; i < s.seg->width; ++i) {
        out += '\t';
        if (r >= 0)
          out += std::to_string(s.seg->record(static_cast<std::size_t>(r))[static_cast<std::size_t>(i)]);
      }
    }
    out += '\n';
  }
  return out;
}

std::string events_table(const SumFile& f) {
  std::vector<Row> rows;
  for (const auto& e : f.events) event_rows(e, rows);
  for (const auto& p : f.per) period_rows(p, rows);
  std::string out = "second [s]\trecord\tperiod\tstream\tfield\tvalue\tunit\n";
  for (const auto& r : rows)
    out += std::to_string(r.second) + '\t' + r.record + '\t' + r.period + '\t' + r.stream + '\t' + r.field +
           '\t' + r.value + '\t' + r.unit + '\n';
  return out;
}

std::string sidecar_json(const SumFile& f) {
  using nlohmann::json;
  const std::string stem = stem_of(platform::path_from_bytes(f.fname));
  json j;
  j["source"] = name_text(name_of(platform::path_from_bytes(f.fname).filename()));
  j["version"] = f.version;
  j["recorded"] = recorded(f);
  j["length_seconds"] = f.number_seconds;
  j["client_code"] = utf8(f.ucode);
  j["game"] = utf8(f.gameid);
  json sites = json::array();
  for (const auto& s : f.sitelist) sites.push_back(utf8(s));
  j["streams"] = {{"count", f.number_streams},
                  {"with_sites", f.number_lowpass},
                  {"format", utf8(f.formatstring)},
                  {"sites", sites}};
  json series = json::object();
  for (const auto& s : present_series(f))
    series[s.name] = {
        {"first_second", s.seg->start}, {"seconds", s.seg->records()}, {"columns", s.seg->width}};
  j["series"] = series;
  json thresholds = json::array();
  for (const auto& e : f.events)
    if (e.type == sum::SUM_THRESH) thresholds.push_back({{"second", e.start}, {"values", e.thresh}});
  j["thresholds"] = thresholds;
  j["periods"] = f.number_periods;
  j["percent_has_total"] = f.has_total_in_percent != 0;
  j["peripheral_values"] = f.number_periph;
  j["multipliers"] = f.multiplier;
  j["zscore"] = {{"kind", f.zscore_kind}, {"segments", f.zscore.size()}};
  j["tables"] = {{"series", name_text(stem + "_series.tsv")}, {"events", name_text(stem + "_events.tsv")}};
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

TablesResult export_tables(const std::filesystem::path& path, const std::filesystem::path& outdir,
                           const TablesOptions& options) {
  TablesResult r;
  auto fail = [&](TablesFailure kind, std::string why) {
    r.failure = kind;
    r.error = std::move(why);
    r.files.clear();
    return r;
  };
  auto file = platform::FileReader::open(path);
  if (!file) return fail(TablesFailure::cannot_open, "cannot open the file");
  const sum::FileSource source(*file);
  std::optional<SumFile> f;
  f = sum::load_sum_image(source, 1, 0, name_of(path));
  if (!f)
    return fail(
        TablesFailure::refused,
        "the SUM loader refuses the file (a damaged header or block chain, or less than 3 seconds of data)");

  std::error_code ec;
  std::filesystem::create_directories(outdir, ec);
  const std::string stem = stem_of(path);
  auto series = series_table(*f);
  if (!series)
    return fail(TablesFailure::refused, "the series table would hold more than " +
                                            std::to_string(kMaxSeriesCells) +
                                            " cells (seconds times columns)");
  const std::string texts[] = {std::move(*series), events_table(*f), sidecar_json(*f)};
  const std::filesystem::path names[] = {outdir / platform::path_from_bytes(stem + "_series.tsv"),
                                         outdir / platform::path_from_bytes(stem + "_events.tsv"),
                                         outdir / platform::path_from_bytes(stem + ".json")};
  for (const auto& n : names)
    if (std::filesystem::equivalent(path, n, ec))
      return fail(TablesFailure::refused, name_of(n) + " is the SUM file itself");
  if (!options.replace)
    for (const auto& n : names)
      if (std::filesystem::exists(n, ec)) return fail(TablesFailure::cannot_write, name_of(n) + " exists");

  // All three or none, each old table kept until the new ones are in place
  // (one may be open in a spreadsheet on Windows and refuse its move).
  std::vector<platform::NewFile> files;
  for (std::size_t i = 0; i < 3; ++i)
    files.push_back({names[i], platform::bytes_fill(platform::as_bytes(texts[i])), name_of(names[i])});
  const auto placed = platform::place_files(
      std::move(files),
      {.existing = options.replace ? platform::Existing::replace : platform::Existing::refuse,
       .all_or_none = true});
  if (!placed.ok()) return fail(TablesFailure::cannot_write, placed.first_failure().error);
  r.ok = true;
  r.files.assign(std::begin(names), std::end(names));
  return r;
}

}  // namespace talvo::analysis
