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

// A text for a table: UTF-8, every control character (C0, DEL and C1, from
// the tab and the line breaks to the vertical tab, the form feed, the file
// separator and U+0085, which line readers take for line ends) a blank.
std::string plain(std::string_view latin1) {
  std::string text(latin1);
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || (u >= 0x7F && u < 0xA0)) c = ' ';
  }
  return utf8(text);
}

// A text cell. One that a spreadsheet would take for a formula (beginning
// with =, +, - or @) gets a ' before it and double quotes around it, as the
// OWASP rule on CSV injection asks; one holding a double quote is quoted as
// RFC 4180 quotes CSV fields (inner quotes doubled), so that readers that
// honour quotes (Python's csv, pandas, R) read back the text as written
// instead of taking the quote for the start of a field that runs on over
// the next rows. Other cells are written as they are.
std::string cell(std::string_view text) {
  std::string out = plain(text);
  const bool formula = !out.empty() && std::string_view("=+-@").find(out.front()) != std::string_view::npos;
  if (!formula && out.find('"') == std::string::npos) return out;
  std::string quoted = formula ? "\"'" : "\"";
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
      name += concat(" ", plain(f.formatstring.substr(static_cast<std::size_t>(i), 1)));
    return name;
  }
  if (s.name == "PERCENT" && f.has_total_in_percent && i == s.seg->width - 1) return "PERCENT total";
  return s.name + " " + n;
}

// Where a series' blocks stand in the series table. Each block's records
// keep their own seconds; a block that overlaps seconds an earlier block
// holds gets rows of its own, numbered in the table's "block" column (1 for
// the first records of a second, 2, 3, ... for the blocks that overlap them),
// so that no record is lost.
struct PlacedBlock {
  int start = 0;
  std::size_t first = 0;  // its first record in the merged series
  std::size_t records = 0;
  unsigned block = 1;                        // the block column's number of its rows
  int overlap_first = 0, overlap_last = -1;  // the seconds it shares with earlier blocks
};
struct SeriesPlacing {
  std::vector<PlacedBlock> blocks;
  int first = 0, last = -1;         // seconds
  std::size_t covered = 0;          // seconds that hold a record
  std::size_t records = 0;          // records of all blocks
  std::uint64_t later_records = 0;  // records in rows of block 2 on
  unsigned layers = 0;
};

SeriesPlacing place_blocks(const DataSeg& seg) {
  SeriesPlacing p;
  std::vector<DataSeg::Part> parts = seg.parts;
  if (parts.empty()) parts = {{seg.start, 0, seg.records()}};
  for (const auto& part : parts) {
    if (part.records == 0) continue;
    const int end = part.start + static_cast<int>(part.records) - 1;
    p.first = p.last < p.first ? part.start : std::min(p.first, part.start);
    p.last = std::max(p.last, end);
  }
  if (p.last < p.first) return p;
  // The highest block number at each second so far: a block takes the
  // number above the highest among its seconds, in time linear in records.
  std::vector<unsigned> depth(static_cast<std::size_t>(p.last - p.first + 1), 0);
  for (const auto& part : parts) {
    if (part.records == 0) continue;
    PlacedBlock b{part.start, part.first, part.records};
    unsigned highest = 0;
    for (std::size_t k = 0; k < part.records; ++k) {
      const unsigned d = depth[static_cast<std::size_t>(part.start - p.first) + k];
      if (d == 0) continue;
      highest = std::max(highest, d);
      const int second = part.start + static_cast<int>(k);
      if (b.overlap_last < b.overlap_first) b.overlap_first = second;
      b.overlap_last = second;
    }
    b.block = highest + 1;
    for (std::size_t k = 0; k < part.records; ++k) {
      unsigned& d = depth[static_cast<std::size_t>(part.start - p.first) + k];
      if (d == 0) ++p.covered;
      d = b.block;
    }
    p.records += b.records;
    if (b.block > 1) p.later_records += b.records;
    p.layers = std::max(p.layers, b.block);
    p.blocks.push_back(b);
  }
  return p;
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
std::string name_of(const std::filesystem::path& p) { return platform::bytes_from_path(p); }

// The tables' names begin with the SUM file's stem as UTF-8 text: the one
// conversion that both names the files on disk and stands in the sidecar.
std::string table_stem(std::string_view sum_name) {
  return name_text(name_of(platform::path_from_bytes(sum_name).stem()));
}
std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::optional<std::string> series_table(const SumFile& f) {
  const auto series = present_series(f);
  std::vector<SeriesPlacing> placed;
  int lo = 0, hi = -1;
  std::size_t columns = 1;
  for (const auto& s : series) {
    placed.push_back(place_blocks(*s.seg));
    columns += static_cast<std::size_t>(s.seg->width);
    const auto& p = placed.back();
    if (p.last < p.first) continue;
    lo = hi < lo ? p.first : std::min(lo, p.first);
    hi = std::max(hi, p.last);
  }
  // Rows: every second from the first to the last (a second no block covers
  // stays empty: the loader's merge fills gaps with copies of the record
  // before them), then the rows of the blocks that overlap earlier ones.
  std::uint64_t rows = hi >= lo ? static_cast<std::uint64_t>(hi - lo + 1) : 0;
  for (const auto& p : placed) rows += p.later_records;
  if (rows * columns > kMaxSeriesCells) return std::nullopt;
  const bool overlaps = std::any_of(placed.begin(), placed.end(), [](const auto& p) { return p.layers > 1; });

  // Per series, the record of each row: (second, block) -> record.
  using Key = std::uint64_t;  // second << 32 | block
  const auto key = [](int second, unsigned block) { return std::uint64_t(unsigned(second)) << 32 | block; };
  std::vector<std::vector<std::pair<Key, std::size_t>>> records(series.size());
  std::vector<Key> later;  // the rows of block 2 on
  for (std::size_t i = 0; i < series.size(); ++i) {
    for (const auto& b : placed[i].blocks)
      for (std::size_t k = 0; k < b.records; ++k) {
        const int second = b.start + static_cast<int>(k);
        records[i].push_back({key(second, b.block), b.first + k});
        if (b.block > 1) later.push_back(key(second, b.block));
      }
    std::sort(records[i].begin(), records[i].end());
  }
  std::sort(later.begin(), later.end());
  later.erase(std::unique(later.begin(), later.end()), later.end());

  std::string out = "second [s]";
  if (overlaps) out += "\tblock";
  for (const auto& s : series)
    for (int i = 0; i < s.seg->width; ++i) out += concat("\t", column_name(f, s, i));
  out += '\n';
  const auto row = [&](Key k) {
    out += std::to_string(k >> 32);
    if (overlaps) out += concat("\t", std::to_string(k & 0xFFFFFFFFu));
    for (std::size_t i = 0; i < series.size(); ++i) {
      const auto& list = records[i];
      const auto at = std::lower_bound(list.begin(), list.end(), std::pair<Key, std::size_t>{k, 0});
      const bool has = at != list.end() && at->first == k;
      for (int c = 0; c < series[i].seg->width; ++c) {
        out += '\t';
        if (has) out += std::to_string(series[i].seg->record(at->second)[static_cast<std::size_t>(c)]);
      }
    }
    out += '\n';
  };
  auto next = later.begin();
  for (int t = lo; t <= hi; ++t) {
    row(key(t, 1));
    for (; next != later.end() && (*next >> 32) == static_cast<std::uint64_t>(t); ++next) row(*next);
  }
  return out;
}

std::string events_table(const SumFile& f) {
  std::vector<Row> rows;
  for (const auto& e : f.events) event_rows(e, rows);
  // The embedded control records, in file order at their blocks' seconds.
  for (const auto& m : f.misc) {
    rows.push_back({m.second, "MISC", "", "", "code", std::to_string(m.code), ""});
    rows.push_back({m.second, "MISC", "", "", "value", std::to_string(m.value), ""});
    rows.push_back({m.second, "MISC", "", "", "text", cell(m.text.substr(0, m.text.find('\0'))), ""});
  }
  for (const auto& p : f.per) period_rows(p, rows);
  std::string out = "second [s]\trecord\tperiod\tstream\tfield\tvalue\tunit\n";
  for (const auto& r : rows)
    out += std::to_string(r.second) + '\t' + r.record + '\t' + r.period + '\t' + r.stream + '\t' + r.field +
           '\t' + r.value + '\t' + r.unit + '\n';
  return out;
}

namespace {

std::uint64_t series_rows(const SumFile& f) {
  int lo = 0, hi = -1;
  std::uint64_t later = 0;
  for (const auto& s : present_series(f)) {
    const SeriesPlacing p = place_blocks(*s.seg);
    later += p.later_records;
    if (p.last < p.first) continue;
    lo = hi < lo ? p.first : std::min(lo, p.first);
    hi = std::max(hi, p.last);
  }
  return (hi >= lo ? static_cast<std::uint64_t>(hi - lo + 1) : 0) + later;
}

}  // namespace

std::string sidecar_json(const SumFile& f) {
  using nlohmann::json;
  const std::string stem = table_stem(f.fname);
  json j;
  j["source"] = name_text(name_of(platform::path_from_bytes(f.fname).filename()));
  j["version"] = f.version;
  j["recorded"] = recorded(f);
  j["client_code"] = utf8(f.ucode);
  j["game"] = utf8(f.gameid);
  json sites = json::array();
  for (const auto& s : f.sitelist) sites.push_back(utf8(s));
  j["streams"] = {{"count", f.number_streams},
                  {"with_sites", f.number_lowpass},
                  {"format", utf8(f.formatstring)},
                  {"sites", sites}};
  // What the series table holds: per series the seconds its records cover,
  // its records, and each block (its first second, its records, the block
  // column's number of its rows, and the seconds it shares with earlier
  // blocks).
  json series = json::object();
  bool overlaps = false;
  std::size_t data_seconds = 0;
  for (const auto& s : present_series(f)) {
    const SeriesPlacing p = place_blocks(*s.seg);
    json blocks = json::array();
    for (const auto& b : p.blocks) {
      json block = {{"first_second", b.start}, {"records", b.records}, {"block", b.block}};
      if (b.overlap_last >= b.overlap_first) block["overlaps_seconds"] = {b.overlap_first, b.overlap_last};
      blocks.push_back(std::move(block));
    }
    overlaps = overlaps || p.layers > 1;
    if (s.name == "DATA") data_seconds = p.covered;
    series[s.name] = {{"first_second", p.first}, {"last_second", p.last},   {"seconds", p.covered},
                      {"records", p.records},    {"columns", s.seg->width}, {"blocks", blocks}};
  }
  j["length_seconds"] = data_seconds;
  j["series"] = series;
  j["series_rows"] = series_rows(f);
  j["block_column"] = overlaps;
  json thresholds = json::array();
  for (const auto& e : f.events)
    if (e.type == sum::SUM_THRESH) thresholds.push_back({{"second", e.start}, {"values", e.thresh}});
  j["thresholds"] = thresholds;
  j["periods"] = f.number_periods;
  j["misc_records"] = f.misc.size();
  j["percent_has_total"] = f.has_total_in_percent != 0;
  j["peripheral_values"] = f.number_periph;
  j["multipliers"] = f.multiplier;
  j["zscore"] = {{"kind", f.zscore_kind}, {"segments", f.zscore.size()}};
  j["formula_cells"] =
      "a text cell that begins with =, +, - or @ is written with a ' before it, in double quotes";
  j["tables"] = {{"series", stem + "_series.tsv"}, {"events", stem + "_events.tsv"}};
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::vector<std::string> overlap_warnings(const SumFile& f) {
  std::vector<std::string> out;
  for (const auto& s : present_series(f))
    for (const auto& b : place_blocks(*s.seg).blocks)
      if (b.overlap_last >= b.overlap_first)
        out.push_back(concat(s.name, ": the block of ", std::to_string(b.records), " records from second ",
                             std::to_string(b.start), " overlaps seconds ", std::to_string(b.overlap_first),
                             " to ", std::to_string(b.overlap_last),
                             " of earlier blocks: its records stand in rows of their own (block ",
                             std::to_string(b.block), ")"));
  return out;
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
  const std::string stem = table_stem(name_of(path));
  auto series = series_table(*f);
  if (!series)
    return fail(TablesFailure::refused, "the series table would hold more than " +
                                            std::to_string(kMaxSeriesCells) +
                                            " cells (seconds times columns)");
  const std::string texts[] = {std::move(*series), events_table(*f), sidecar_json(*f)};
  const std::filesystem::path names[] = {outdir / utf8_path(stem + "_series.tsv"),
                                         outdir / utf8_path(stem + "_events.tsv"),
                                         outdir / utf8_path(stem + ".json")};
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
  r.warnings = overlap_warnings(*f);
  r.files.assign(std::begin(names), std::end(names));
  return r;
}

}  // namespace talvo::analysis
