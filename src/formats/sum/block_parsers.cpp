/*
 * Turns the payload of one summary block into a segment, period or entry stamped with the block's
 * time. The parsers check the payload size before they read values, since the loads and reader
 * calls after that are not tested one by one. A failure comes back as an empty value with a
 * reason, a success with an empty reason. Most parsers depend on their arguments alone;
 * period_part also needs the version and format letters in the shared ReadingContext to be set
 * beforehand, and adds the site names it finds there.
 */
#include "formats/sum/block_parsers.h"

#include <cstdio>
#include <cstdlib>

#include "formats/sum/text_field.h"

namespace talvo::sum {

namespace {
using platform::ByteReader;
using platform::ByteSpan;

template <typename T>
Parsed<T> fail(std::string why) {
  return {std::nullopt, std::move(why)};
}

std::string size_fault(const char* what, std::size_t have, std::size_t want) {
  return std::string(what) + " payload of " + std::to_string(have) + " bytes, expected " +
         std::to_string(want);
}

// A negative count becomes 0 instead of wrapping to a huge size, so such a block is accepted only
// without per-stream data.
std::size_t count_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// Cuts a run of records of `record_bytes` bytes, at most 5,400; the bytes
// after the limit are ignored, a piece shorter than a record before it is not.
std::optional<std::size_t> whole_records(std::size_t bytes, std::size_t record_bytes) {
  // The limit is tested before the remainder, which is why a ragged tail after a full block does
  // no harm. With 48-byte records, 96 bytes give 2, 100 bytes give nothing and 0 bytes give 0.
  // record_bytes must not be 0.
  const std::size_t n = bytes / record_bytes;
  if (n >= kMaxRecordsPerBlock) return kMaxRecordsPerBlock;
  if (bytes % record_bytes != 0) return std::nullopt;
  return n;
}

// A site name counts as empty when it starts with a lower-case "e".
std::string site_name(ByteSpan field) {
  std::string name = nonull(field);
  if (!name.empty() && name[0] == 'e') name.clear();
  return name;
}

// For 4 and 8, the letters R and M give " 4.000- 8.000" and the others "   4- 8", rounded to whole
// numbers.
std::string band_text(char letter, double low, double high) {
  char buf[64];
  if (letter == 'R' || letter == 'M')
    std::snprintf(buf, sizeof buf, "%6.3f-%6.3f", low, high);
  else
    std::snprintf(buf, sizeof buf, "  %2.0f-%2.0f", low, high);
  return buf;
}

struct ZLayout {
  const char* name;
  int values;
};
// Only three bits of the kind count, so any kind finds a layout: bit 0 picks the last index, bit 1
// the middle one, and bit 2 or version 118 the wide table. Kind 3 in version 110 is ZDTAS4ch with
// 144 values.
ZLayout zlayout(int kind, int version) {
  static constexpr ZLayout kLayouts[2][2][2] = {
      {{{"ZDTA2ch", 76}, {"ZDTAS2ch", 24}}, {{"ZDTA4ch", 248}, {"ZDTAS4ch", 144}}},
      {{{"ZDTA28ch", 90}, {"ZDTAS28ch", 30}}, {{"ZDTA48ch", 300}, {"ZDTAS48ch", 180}}}};
  const bool wide = (kind & 4) != 0 || version == 118;
  return kLayouts[wide][(kind & 2) != 0][(kind & 1) != 0];
}
}  // namespace

Parsed<DataSeg> data_part(int width, ByteSpan payload, int tstamp, const Diag&) {
  // Must come first, as a width of 0 would divide by zero in whole_records.
  if (width <= 0) return fail<DataSeg>("record width " + std::to_string(width));
  const std::size_t record_bytes = 2 * static_cast<std::size_t>(width);
  const auto n = whole_records(payload.size(), record_bytes);
  if (!n)
    return fail<DataSeg>(
        size_fault("per-second", payload.size(), payload.size() / record_bytes * record_bytes));
  DataSeg seg;
  seg.start = tstamp;
  // The end is the last second covered, not the one after: 60 records from 1000 end at 1059. An
  // empty payload gives an end one below the start.
  seg.end = tstamp + static_cast<int>(*n) - 1;
  seg.type = SUM_DATA;
  seg.width = width;
  // Records lie one after another, so value k of record i is at i * width + k.
  seg.values.resize(*n * static_cast<std::size_t>(width));
  for (std::size_t i = 0; i < seg.values.size(); ++i)
    seg.values[i] = *platform::load_le<std::int16_t>(payload, 2 * i);
  return {std::move(seg), {}};
}

Parsed<EventSeg> thresh_part(int streams, ByteSpan payload, int tstamp, const Diag& diag) {
  const std::size_t n = count_of(streams);
  if (payload.size() != 2 * n) return fail<EventSeg>(size_fault("THRESH", payload.size(), 2 * n));
  EventSeg ev(SUM_THRESH, tstamp);
  ByteReader r(payload);
  for (std::size_t i = 0; i < n; ++i) {
    // Stored in hundredths: 1250 becomes 12.5.
    ev.thresh.push_back(r.u16() / 100.0);
    diag.line(3, i, ev.thresh.back());
  }
  return {std::move(ev), {}};
}

Parsed<EventSeg> freq_part(int streams, ByteSpan payload, int tstamp, const Diag& diag) {
  const std::size_t n = count_of(streams);
  if (payload.size() != 4 * n) return fail<EventSeg>(size_fault("FREQ", payload.size(), 4 * n));
  EventSeg ev(SUM_FREQ, tstamp);
  ByteReader r(payload);
  for (std::size_t i = 0; i < n; ++i) {
    // Low and high are read in separate statements because each read moves the reader, and the
    // order in which call arguments are evaluated is not fixed.
    const double low = r.u16() / 1000.0;
    const double high = r.u16() / 1000.0;
    ev.freq.emplace_back(low, high);
    diag.line(3, i, low, high);
  }
  return {std::move(ev), {}};
}

Parsed<EventSeg> scale_part(int streams, ByteSpan payload, int tstamp, const Diag&) {
  const std::size_t n = count_of(streams);
  if (payload.size() != 2 * n) return fail<EventSeg>(size_fault("SCALE", payload.size(), 2 * n));
  EventSeg ev(SUM_SCALE, tstamp);
  ByteReader r(payload);
  // Whole-number division drops the fraction, so 250 gives 2 and -250 gives -2, unlike the
  // thresholds, which keep theirs.
  for (std::size_t i = 0; i < n; ++i) ev.scale.push_back(r.i16() / 100);  // cut toward zero
  return {std::move(ev), {}};
}

Parsed<SiteAndMode> site_part(int lowpass, ByteSpan payload, int tstamp, const Diag& diag) {
  const std::size_t n = count_of(lowpass);
  // 16 bytes of mode text, then 12 per entry: one leading byte and 11 of name. Four entries make
  // 64 bytes.
  const std::size_t want = 16 + 12 * n;
  if (payload.size() != want) return fail<SiteAndMode>(size_fault("SITE", payload.size(), want));
  diag.line(4, "site block", payload.size(), want);
  EventSeg mode(SUM_MODE, tstamp);
  mode.feedbackmode = nonull(payload.first(16));
  // This block carries no directions; leaving them unset tells this mode apart from one made by
  // mode_part.
  mode.reward_directions = std::nullopt;
  diag.line(4, "Mode=", *mode.feedbackmode);
  EventSeg site(SUM_SITE, tstamp);
  for (std::size_t i = 0; i < n; ++i) {
    const ByteSpan entry = payload.subspan(16 + 12 * i, 12);
    std::string name = site_name(entry.subspan(1, 11));
    diag.line(4, static_cast<int>(entry[0]), name);
    // Empty names are left out, so an index into sites is not the entry's number.
    if (!name.empty()) site.sites.push_back(std::move(name));
  }
  SiteAndMode out{std::nullopt, std::move(mode)};
  // Without a single name there is no site segment, but the mode is still returned.
  if (!site.sites.empty()) out.site = std::move(site);
  return {std::move(out), {}};
}

Parsed<EventSeg> mode_part(ByteSpan payload, int tstamp, const Diag&) {
  // 4 bytes that are not read, 16 of text and 16 directions. The directions are signed, so a byte
  // of 255 becomes -1.
  if (payload.size() != 36) return fail<EventSeg>(size_fault("MODE", payload.size(), 36));
  EventSeg ev(SUM_MODE, tstamp);
  ev.feedbackmode = nonull(payload.subspan(4, 16));
  std::vector<std::int8_t> directions;
  for (std::size_t i = 0; i < 16; ++i) directions.push_back(static_cast<std::int8_t>(payload[20 + i]));
  ev.reward_directions = std::move(directions);
  return {std::move(ev), {}};
}

Parsed<EventSeg> mark_part(ByteSpan payload, int tstamp, const Diag&) {
  if (payload.size() < 2) return fail<EventSeg>(size_fault("MARK", payload.size(), 2));
  const std::size_t n = *platform::load_le<std::uint16_t>(payload, 0);
  EventSeg ev(SUM_MARK, tstamp);
  const ByteSpan text = payload.subspan(2);
  // The stored length is cut to the bytes present, so an overlong one is not a failure. A length
  // of 0 leaves markdata as constructed.
  if (n != 0) ev.markdata = nonull(text.first(std::min(n, text.size())));
  return {std::move(ev), {}};
}

Parsed<std::optional<Per>> period_part(int streams, int lowpass, ByteSpan payload, int tstamp, const Diag&,
                                       ReadingContext& context) {
  using Result = Parsed<std::optional<Per>>;
  const std::size_t n = count_of(streams);
  const bool long_form = context.version >= 110;
  // The long head is the 6 bytes of the short one plus 2 for the reward, 64 for the game and 4 x 5
  // x 2 for the bands, 112 in all. Each stream adds five 16-bit numbers and a 12-byte name, 22
  // bytes.
  const std::size_t head = long_form ? 112 : 6;
  if (payload.size() != head + 22 * n)
    return fail<std::optional<Per>>(size_fault("PERIOD", payload.size(), head + 22 * n));
  ByteReader r(payload);
  // A first number above 128 means no period: the call succeeds with an empty optional, which
  // callers must tell apart from a failure.
  if (r.u16() > 128) return Result{std::optional<Per>{}, {}};
  // The loop below takes one letter per stream by index, so too few would read past the end of the
  // text.
  if (context.format_letters.size() < n)
    return fail<std::optional<Per>>("format letters \"" + context.format_letters + "\" for " +
                                    std::to_string(n) + " streams");
  Per p;
  p.start = tstamp;
  p.delta_time = r.u16();
  p.delta_score = r.u16();
  // The end is inclusive: a start of 1000 and a delta_time of 300 give 1299.
  p.end = tstamp + p.delta_time - 1;
  if (long_form) {
    p.overall_reward = r.u16();
    p.gameused = nonull(r.take(64));
    for (int band = 0; band < 4; ++band) {
      std::array<double, 5> x{};
      // The first three numbers of a band are in hundredths, the last two in thousandths.
      for (int k = 0; k < 5; ++k) x[static_cast<std::size_t>(k)] = r.u16() / (k < 3 ? 100.0 : 1000.0);
      p.xdata.push_back(x);
    }
  }
  const std::size_t named = std::min(count_of(lowpass), n);
  for (std::size_t i = 0; i < n; ++i) {
    p.ampl.push_back(r.u16() / 100.0);
    p.percent.push_back(r.u16() / 100.0);
    p.thresh.push_back(r.u16() / 100.0);
    const double low = r.u16() / 1000.0;
    const double high = r.u16() / 1000.0;
    p.freqtext.push_back(band_text(context.format_letters[i], low, high));
    // The name is taken even for streams past lowpass, whose names are not used; otherwise the
    // next stream would be read from the wrong place.
    std::string site = site_name(r.take(12));
    if (i >= named || site.empty()) continue;
    // Has to precede the moves below, which empty the string.
    context.sites.insert(site);
    // A list holding just "Unknown" is a placeholder that the first real name replaces; later
    // names are appended.
    if (p.sitelist.size() == 1 && p.sitelist[0] == "Unknown")
      p.sitelist = {std::move(site)};
    else
      p.sitelist.push_back(std::move(site));
  }
  return Result{std::optional<Per>(std::move(p)), {}};
}

// Uses the same table as zscore_part, so both agree on the record width: kind 0 gives 76 values in
// version 110 and 90 in version 118.
int zscore_record_values(int kind, int version) { return zlayout(kind, version).values; }

Parsed<ZScore> zscore_part(ByteSpan payload, int tstamp, const Diag& diag, int version) {
  if (payload.size() < 2) return fail<ZScore>(size_fault("ZSCORE", payload.size(), 2));
  const int kind = *platform::load_le<std::int16_t>(payload, 0);
  const ZLayout layout = zlayout(kind, version);
  const std::size_t width = static_cast<std::size_t>(layout.values);
  diag.line_unless_silent("zsc :", kind, 2 * width, layout.name);
  const ByteSpan body = payload.subspan(2);
  const auto n = whole_records(body.size(), 2 * width);
  if (!n)
    return fail<ZScore>(size_fault("ZSCORE", payload.size(), 2 + body.size() / (2 * width) * 2 * width));
  DataSeg seg;
  seg.type = SUM_ZSCORE;
  seg.width = layout.values;
  seg.kindcode = kind;
  std::vector<std::int16_t> rec(width);
  for (std::size_t i = 0; i < *n; ++i) {
    long magnitude = 0;
    for (std::size_t k = 0; k < width; ++k) {
      rec[k] = *platform::load_le<std::int16_t>(body, 2 * (i * width + k));
      // Only the first 20 values decide whether a record is blank, so one with values only after
      // those is skipped too. The smallest layout has 24 values, so all 20 exist.
      if (k < 20) magnitude += std::labs(rec[k]);
    }
    if (magnitude == 0) continue;  // a blank record takes no second
    seg.values.insert(seg.values.end(), rec.begin(), rec.end());
  }
  // If every record was blank, the call still succeeds, with no segment and a kind of 0.
  if (seg.values.empty()) return {ZScore{std::nullopt, 0}, {}};
  seg.start = tstamp;
  // Counts the records kept, not those read: 10 records with 2 blank ones, starting at 1000, end
  // at 1007, and records after a blank one move up in time.
  seg.end = tstamp + static_cast<int>(seg.records()) - 1;
  return {ZScore{std::move(seg), kind}, {}};
}

Parsed<MiscEntry> misc_part(ByteSpan payload, int, const Diag& diag) {
  if (payload.size() < 10) return fail<MiscEntry>(size_fault("misc", payload.size(), 10));
  ByteReader r(payload);
  r.skip(2);
  const std::size_t length = r.u16();
  MiscEntry e;
  e.code = r.u16();
  e.value = r.u32();
  diag.line(4, "misc head", length, e.code, e.value, payload.size());
  // The length covers itself, the code and the value, 8 bytes together; a smaller one would wrap
  // in the subtraction below.
  if (length < 8) return fail<MiscEntry>("misc record length " + std::to_string(length));
  // The 2 skipped bytes are not part of the length. A length of 13 means 5 text bytes and needs a
  // payload of at least 15; bytes beyond that are ignored.
  if (payload.size() < length + 2) return fail<MiscEntry>(size_fault("misc", payload.size(), length + 2));
  const ByteSpan text = r.take(length - 8);
  e.text.assign(text.begin(), text.end());
  return {std::move(e), {}};
}

}  // namespace talvo::sum
