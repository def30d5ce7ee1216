#include "analysis/raw_session.h"

#include <cstdio>
#include <string_view>

#include "formats/raw/channels.h"
#include "formats/raw/control.h"
#include "formats/raw/header.h"

namespace talvo::analysis {

namespace {

using namespace talvo::raw;

// A time below this many ticks stands for the start of the recording (the
// initial-sites rule of the event reader).
constexpr std::uint32_t kStartTicks = 3;

std::string number_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string stream_name(unsigned stream) { return "Ch" + std::to_string(stream + 1); }

std::optional<Hxtra> read_extra(RawFile& fd, const Headr& hd) {
  if (hd.formatcode == 104) return std::nullopt;
  Bytes b;
  if (hd.formatcode == 110) {
    fd.seek(kHeadrSize);
    if (fd.read(kHxtra110Size, b) != ReadStatus::ok) return std::nullopt;
    return decode_hxtra110(b);
  }
  fd.seek(kHxtraOffset);
  if (fd.read(kHxtraSize, b) != ReadStatus::ok) return std::nullopt;
  return decode_hxtra(b);
}

void add_event_notes(const EventList& list, RawSession& s) {
  for (const auto& e : list.events) {
    std::string text;
    if (const auto* dc = std::get_if<DcValue>(&e.data)) {
      text = "DC " + stream_name(dc->stream) + ": " + number_text(dc->value);
    } else {
      text = action_name(e.kind);
      if (const auto* t = std::get_if<std::string>(&e.data); t && !t->empty()) text += ": " + *t;
    }
    s.notes.push_back({e.time, std::move(text)});
  }
}

// The entries the event reader does not give, from the control listing:
// site entries after the start (the event reader keeps only the initial
// sites), and every entry of the other groups (threshold, scale, mode, stage,
// frequency bands, ...) as "<group> <action> Ch<n>: <text>".
void add_control_notes(RawFile& fd, RawSession& s) {
  const CbListing listing = rawcb("", 0, &fd);
  for (const auto& r : listing.entries) {
    const Action a = unpack_action(r.action);
    if (a.grp == kGroupEvent || (a.grp == kGroupDc && a.act == kActDcValue)) continue;
    const std::string text = platform::fixed_text(r.text);
    if (a.grp == kGroupSite) {
      if (r.time >= kStartTicks) s.notes.push_back({r.time, "Site " + stream_name(a.strm) + ": " + text});
      continue;
    }
    std::string note = std::string(cbGrp[a.grp]) + " " + action_name(a.act) + " " + stream_name(a.strm);
    if (!text.empty()) note += ": " + text;
    s.notes.push_back({r.time, std::move(note)});
  }
}

// Where a channel's block time stamps stop growing with its samples. The
// stamps' unit is not known (the suite's own writers store 0): stamps that
// advance in step with the samples before each block, in any unit, are
// continuous; a stamp that goes back or advances out of step is a jump.
std::optional<std::string> stamp_jump(const RawChannelIndex& c) {
  const auto& b = c.blocks;
  bool any = false;
  for (const auto& block : b) any = any || block.timestamp != 0;
  if (!any) return std::nullopt;
  std::int64_t step = -1, per = 0;  // the first block's advance and its samples
  for (std::size_t i = 1; i < b.size(); ++i) {
    const std::int64_t d = std::int64_t{b[i].timestamp} - b[i - 1].timestamp;
    const std::int64_t n = b[i - 1].bytes / 2;
    if (n == 0) continue;
    if (step < 0 && d >= 0) {
      step = d;
      per = n;
      continue;
    }
    if (d < 0 || d * per != step * n)
      return "its data blocks' time stamps jump at block " + std::to_string(i + 1) + " (from " +
             std::to_string(b[i - 1].timestamp) + " to " + std::to_string(b[i].timestamp) +
             "); their unit is not known, so the samples stand one after the other as stored";
  }
  return std::nullopt;
}

}  // namespace

std::string channel_label(unsigned slot, const std::string& site, std::uint8_t datatype) {
  std::string label = site.empty() ? stream_name(slot) : site;
  if (datatype != 0) label += " type " + std::to_string(datatype);
  return label;
}

SessionRead read_raw_session(const std::filesystem::path& path) {
  auto fd = RawFile::open_host(path);
  if (!fd) return {std::nullopt, "cannot open the file", true};
  auto hd = read_headr(*fd);
  if (!hd) return {std::nullopt, "not a RAW file: the header is shorter than 270 bytes"};
  if (!valid_format(hd->formatcode))
    return {std::nullopt, "not a RAW file of version 104, 106, 108 or 110 (format code " +
                              std::to_string(hd->formatcode) + ")"};
  if (hd->clockrate == 0) return {std::nullopt, "the clock rate is 0"};

  RawSession s;
  s.source = path;
  s.header = *hd;
  s.extra = read_extra(*fd, *hd);
  if (!s.extra && hd->formatcode != 104) s.warnings.push_back("the extra header cannot be read");

  std::array<std::string, 4> sites;
  if (auto events = _raw_events(*fd, hd->cboffset)) {
    sites = events->sites.sites;
    add_event_notes(*events, s);
    add_control_notes(*fd, s);
  } else {
    s.warnings.push_back("the control blocks cannot be read: no events, and channels are not named by site");
  }

  // Every channel in one walk: chains that share blocks (a crafted file) stay
  // linear in the file's size, and the later channel fails.
  RawIndex all = rawindexall(*fd);
  // Blocks of a sound file never overlap, so all samples together fit in the
  // file; channels that claim more share their blocks.
  std::uint64_t budget = fd->size();
  for (unsigned k = 0; k < hd->numberofchannels; ++k) {
    const std::string name = stream_name(k);
    fd->seek(first_slot_offset(hd->formatcode) + std::uint64_t{kChanfmtSize} * k);
    std::array<std::uint8_t, kChanfmtSize> slotbytes{};
    if (fd->read(slotbytes) != ReadStatus::ok) {
      // So do the headers of every later channel.
      s.warnings.push_back(name + (k + 1 < hd->numberofchannels ? " and later channels" : "") +
                           " left out: the channel headers end past the end of the file");
      break;
    }
    const Chanfmt slot = *decode_chanfmt(slotbytes);
    if (k == 0) {
      s.device_type = slot.typecode;
      s.device_id = slot.ID;
    }
    if (slot.subset == 0) {
      s.warnings.push_back(name + " left out: its rate divisor is 0");
      continue;
    }
    RawChannelIndex runs =
        k < all.channels.size() ? std::move(all.channels[k]) : RawChannelIndex{{}, 0, false, kReadFailed};
    if (runs.code == kReadNoData) {
      s.warnings.push_back(name + " left out: it holds no data");
      continue;
    }
    if (!runs.ok()) {
      s.warnings.push_back(name + " left out: its data blocks cannot be read");
      continue;
    }
    const std::uint64_t bytes = runs.bytes;
    bool odd = false;
    for (const auto& b : runs.blocks) odd = odd || b.bytes % 2;
    if (odd) {
      s.warnings.push_back(name + " left out: a data block holds an odd number of bytes");
      continue;
    }
    if (bytes > budget) {
      s.warnings.push_back(name + " left out: its data blocks overlap those of other channels");
      continue;
    }
    budget -= bytes;
    SessionChannel c;
    c.slot = k;
    c.label = channel_label(k, k < sites.size() ? sites[k] : std::string(), slot.datatype);
    c.typecode = slot.typecode;
    c.datatype = slot.datatype;
    c.subset = slot.subset;
    c.scalefactor = slot.scalefactor;
    if (auto jump = stamp_jump(runs)) s.warnings.push_back(name + ": " + *jump);
    c.index = std::move(runs);
    c.count = static_cast<std::size_t>(bytes / 2);
    s.channels.push_back(std::move(c));
  }
  return {std::move(s), {}};
}

}  // namespace talvo::analysis
