#include "analysis/raw_session.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "analysis/edf_text.h"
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

// The annotation text of a control entry, or nothing for an entry that
// names a channel instead (an initial site). Events as the event reader
// gives them: "Set: TEXT" and "Userm: TEXT" for the kinds with a text, the
// kind's name for the others, "DC Ch3: 2.5" for a DC value; site entries
// after the start as "Site Ch2: C4-A1"; every other entry (threshold,
// scale, mode, stage, frequency bands, ...) as "<group> <action> Ch<n>: <text>".
std::optional<std::string> note_text(const CbRecord& r) {
  const Action a = unpack_action(r.action);
  const std::string text = platform::fixed_text(r.text);
  if (a.grp == kGroupEvent) {
    std::string note = action_name(a.act);
    if ((a.act == kEventSet || a.act == kEventUserm) && !text.empty()) note += ": " + text;
    return note;
  }
  if (a.grp == kGroupDc && a.act == kActDcValue)
    return "DC " + stream_name(a.strm) + ": " + number_text(*platform::load_le<double>(r.data, 0));
  if (a.grp == kGroupSite) {
    if (r.time < kStartTicks) return std::nullopt;
    return "Site " + stream_name(a.strm) + ": " + text;
  }
  std::string note = std::string(cbGrp[a.grp]) + " " + action_name(a.act) + " " + stream_name(a.strm);
  if (!text.empty()) note += ": " + text;
  return note;
}

// The control chain in one walk: the initial sites (by the event reader's
// rule: a stream's first site entry, or a later one before tick 3) and the
// notes. A damaged chain keeps what was read before the damage.
std::array<std::string, 4> read_control(RawFile& fd, std::uint32_t base, RawSession& s) {
  std::array<std::optional<std::string>, 16> sites;
  std::size_t entries = 0;
  const bool whole = each_control_entry(fd, base, [&](std::uint64_t, CbRecord&& r) {
    ++entries;
    const Action a = unpack_action(r.action);
    if (a.grp == kGroupSite && (!sites[a.strm] || r.time < kStartTicks))
      sites[a.strm] = platform::fixed_text(r.text);
    if (auto text = note_text(r)) s.notes.add(r.time, utf8_text(*text));
  });
  if (!whole)
    s.warnings.push_back("the control blocks are damaged after " + std::to_string(entries) +
                         " entries: those are kept, nothing behind the damage can be read");
  std::array<std::string, 4> out;
  for (unsigned k = 0; k < 4; ++k) out[k] = sites[k].value_or("");
  return out;
}

// Where a channel's block time stamps stop growing with its samples. The
// stamps' unit is not known (the suite's own writers store 0, the
// acquisition seconds or ticks): stamps that advance in step with the
// samples before each block, in any unit, are continuous, and the first two
// blocks set the pace (stamp units per sample). A stamp that goes back or
// advances out of step is a jump; one that advances more than the samples
// before it measures a gap by that pace.
std::vector<StampJump> stamp_jumps(const RawChannelIndex& c, unsigned subset) {
  std::vector<StampJump> out;
  const auto& b = c.blocks;
  bool any = false;
  for (const auto& block : b) any = any || block.timestamp != 0;
  if (!any) return out;
  // No gap past this many ticks is measured: 2^46 ticks are 34 years at the
  // highest clock rate, and the sum of gaps stays far inside 64 bits.
  constexpr double kLongestGap = static_cast<double>(std::int64_t{1} << 46);
  std::int64_t step = -1, per = 0;  // the first block's advance and its samples
  std::size_t before = 0;           // samples before block i
  for (std::size_t i = 1; i < b.size(); ++i) {
    const std::int64_t d = std::int64_t{b[i].timestamp} - b[i - 1].timestamp;
    const std::int64_t n = b[i - 1].bytes / 2;
    before += static_cast<std::size_t>(n);
    if (n == 0) continue;
    if (step < 0 && d >= 0) {
      step = d;
      per = n;
      continue;
    }
    if (d >= 0 && d * per == step * n) continue;
    StampJump j{i, before, b[i - 1].timestamp, b[i].timestamp, std::nullopt};
    if (d > 0 && step > 0) {
      const double ticks =
          std::round((static_cast<double>(d) * static_cast<double>(per) / static_cast<double>(step) -
                      static_cast<double>(n)) *
                     subset);
      if (ticks >= 1 && ticks < kLongestGap) j.gap = static_cast<std::int64_t>(ticks);
    }
    out.push_back(j);
    if (out.size() > SessionChannel::kMostJumps) return out;
  }
  return out;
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
  if (hd->filetype != "RAWD") return {std::nullopt, "not a RAW file: it does not begin with RAWD"};
  if (!valid_format(hd->formatcode))
    return {std::nullopt, "not a RAW file of version 104, 106, 108 or 110 (format code " +
                              std::to_string(hd->formatcode) + ")"};
  if (hd->clockrate == 0) return {std::nullopt, "the clock rate is 0"};

  RawSession s;
  s.source = path;
  s.header = *hd;
  s.extra = read_extra(*fd, *hd);
  if (!s.extra && hd->formatcode != 104) s.warnings.push_back("the extra header cannot be read");

  const std::array<std::string, 4> sites = read_control(*fd, hd->cboffset, s);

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
    RawChannelIndex runs = k < all.channels.size() ? std::move(all.channels[k])
                                                   : RawChannelIndex{{}, 0, false, false, kReadFailed};
    if (runs.code == kReadNoData) {
      s.warnings.push_back(name + " left out: it holds no data");
      continue;
    }
    if (!runs.ok()) {
      s.warnings.push_back(name + " left out: its data blocks cannot be read");
      continue;
    }
    if (runs.blocks.empty()) {
      s.warnings.push_back(name + " left out: its data lie past the end of the file");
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
    c.jumps = stamp_jumps(runs, slot.subset);
    if (c.jumps.size() > SessionChannel::kMostJumps) {
      c.jumps.clear();
      c.stamps_ignored = true;
    }
    c.cut = runs.cut;
    c.index = std::move(runs);
    c.count = static_cast<std::size_t>(bytes / 2);
    s.channels.push_back(std::move(c));
  }
  return {std::move(s), {}};
}

}  // namespace talvo::analysis
