/*
 * Turns a RawFilePlan into file bytes plus a map of where each structure landed. build_raw works
 * in two passes: the first assigns offsets to control blocks, data blocks and amplitude sections,
 * the second writes the bytes with those offsets as links. Both passes must agree on order and
 * sizes, or the links point at the wrong bytes. The small entry and block helpers supply the
 * plan's parts, realistic_raw assembles a full plan from them, and shared_chain_raw patches a
 * built image by hand.
 */
#include "samples/raw_builder.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace talvo::samples {

using platform::ByteWriter;

Bytes le16(std::span<const std::int16_t> samples) {
  ByteWriter w;
  for (auto s : samples) w.i16(s);
  return w.take();
}

Bytes le16(std::initializer_list<std::int16_t> samples) {
  return le16(std::span<const std::int16_t>(samples.begin(), samples.size()));
}

RawBlockPlan sample_block(std::span<const std::int16_t> samples) {
  RawBlockPlan b;
  b.payload = le16(samples);
  return b;
}
RawBlockPlan sample_block(std::initializer_list<std::int16_t> samples) {
  return sample_block(std::span<const std::int16_t>(samples.begin(), samples.size()));
}

// Packs grp into bits 12 to 15, act into bits 4 to 11 and strm into bits 0 to 3; higher bits of
// each argument are dropped. For example, (15, 17, 0) gives 0xF110.
std::uint16_t action_word(unsigned grp, unsigned act, unsigned strm) {
  return static_cast<std::uint16_t>((grp & 15u) << 12 | (act & 255u) << 4 | (strm & 15u));
}

// With the default width, 5 characters take 8 bytes and the 13 of "Session start" take 14. An
// explicit width shorter than the text cuts it, though never below 8 bytes.
RawEntryPlan text_entry(std::uint16_t action, std::uint32_t time, std::string_view text, std::size_t width) {
  if (width == 0) width = std::max<std::size_t>(8, (text.size() + 1) / 2 * 2);
  RawEntryPlan e{action, time, Bytes(text.begin(), text.end()), std::nullopt};
  e.text.resize(std::max<std::size_t>(width, 8), 0);
  return e;
}

RawEntryPlan site_entry(unsigned stream, std::uint32_t time, std::string_view site) {
  return text_entry(action_word(4, 0, stream), time, site);
}

RawEntryPlan event_entry(unsigned kind, std::uint32_t time, std::string_view text) {
  return text_entry(action_word(15, kind, 0), time, text);
}

// The double takes exactly the 8 data bytes of the entry head, so the entry has no extension.
RawEntryPlan dc_entry(unsigned stream, std::uint32_t time, double value) {
  ByteWriter w;
  w.f64(value);
  return RawEntryPlan{action_word(0, 6, stream), time, w.take(), std::nullopt};
}

namespace {

// The length the file declares, which a plan may override with a false one. Layout uses
// entry_bytes instead, so a false length leaves the entries behind it where they were.
std::uint32_t entry_length(const RawEntryPlan& e) {
  return e.length ? *e.length : static_cast<std::uint32_t>(16 + (e.text.size() > 8 ? e.text.size() - 8 : 0));
}

std::size_t entry_bytes(const RawEntryPlan& e) { return 16 + (e.text.size() > 8 ? e.text.size() - 8 : 0); }

std::uint32_t block_length(const RawBlockPlan& b) {
  return b.length ? *b.length : static_cast<std::uint32_t>(14 + b.payload.size());
}

// Versions 106, 108 and 110 have a fixed table of slots, so a plan for them must keep its channels
// within this count; other versions get one slot per channel.
std::size_t slot_count(const RawFilePlan& s) {
  switch (s.version) {
    case 110:
      return 16;
    case 106:
    case 108:
      return 15;
    default:
      return s.channels.size();
  }
}

void write_block(ByteWriter& w, const RawBlockPlan& b, std::uint32_t next) {
  w.u32(block_length(b));
  w.u8(b.typecode);
  w.u8(b.datacode);
  w.u32(b.timestamp);
  w.u32(next);
  w.bytes(b.payload);
}

// Writes 24 bytes: three single bytes, 17 of filler and a 4-byte date. The sizes added to `fixed`
// in build_raw count on this.
void write_extra(ByteWriter& w, const RawFilePlan& s) {
  w.u8(s.lcode);
  w.u8(s.subset);
  w.u8(s.bsex);
  w.text(s.filler, 17);
  w.u32(s.birthdate);
}

}  // namespace

RawImage build_raw(const RawFilePlan& s) {
  RawImage img;
  const bool v110 = s.version == 110;
  const bool ampl_word = v110 && (!s.amplitude.empty() || s.subset == 2);
  const std::size_t slots = slot_count(s);

  // Where the fixed part ends.
  std::uint64_t fixed = 270;
  // The common header ends at 270. Version 110 adds 64 bytes of extra header before its 16 slots,
  // so they start at 334 and end at 654, where the optional amplitude word sits. In 106 and 108
  // the extra header follows the slots instead.
  if (v110) {
    fixed += 64 + 16 * 20 + (ampl_word ? 4 : 0);
    img.first_slot = 334;
  } else {
    img.first_slot = 270;
    fixed += slots * 20;
    if (s.version == 106) fixed += 24;
    if (s.version == 108) fixed += 60;
  }

  // Offsets of everything behind the fixed part.
  std::uint64_t at = fixed;
  for (const auto& cb : s.control) {
    img.control.push_back(static_cast<std::uint32_t>(at));
    std::vector<std::uint32_t> entries;
    // A control block opens with 8 bytes, its length and the offset of the next block; the entries
    // follow directly.
    std::uint64_t e_at = at + 8;
    for (const auto& e : cb.entries) {
      entries.push_back(static_cast<std::uint32_t>(e_at));
      e_at += entry_bytes(e);
    }
    img.entries.push_back(std::move(entries));
    at = e_at;
  }
  img.blocks.resize(s.channels.size());
  // The physical order of the data blocks, used for both offsets and writing. With 2 blocks in
  // channel 0 and 1 in channel 1, interleaving gives (0,0), (1,0), (0,1); otherwise it is (0,0),
  // (0,1), (1,0).
  std::vector<std::pair<std::size_t, std::size_t>> order;  // (channel, block)
  std::size_t most = 0;
  for (const auto& c : s.channels) most = std::max(most, c.blocks.size());
  if (s.interleave) {
    for (std::size_t b = 0; b < most; ++b)
      for (std::size_t c = 0; c < s.channels.size(); ++c)
        if (b < s.channels[c].blocks.size()) order.emplace_back(c, b);
  } else {
    for (std::size_t c = 0; c < s.channels.size(); ++c)
      for (std::size_t b = 0; b < s.channels[c].blocks.size(); ++b) order.emplace_back(c, b);
  }
  for (auto& c : img.blocks) c.clear();
  for (std::size_t c = 0; c < s.channels.size(); ++c) img.blocks[c].resize(s.channels[c].blocks.size());
  for (auto [c, b] : order) {
    img.blocks[c][b] = static_cast<std::uint32_t>(at);
    at += 14 + s.channels[c].blocks[b].payload.size();
  }
  for (const auto& a : s.amplitude) {
    img.amplitude.push_back(static_cast<std::uint32_t>(at));
    at += 14 + a.payload.size();
  }

  // Taken from the declared lengths, so an overridden block length shows here too. Amplitude
  // sections do not count.
  std::uint32_t maxblock = 0;
  for (const auto& c : s.channels)
    for (const auto& b : c.blocks) maxblock = std::max(maxblock, block_length(b));

  ByteWriter w;
  w.text(s.filetype, 4);
  w.u16(s.version);
  w.u32(s.datecode);
  w.u32(s.timecode);
  w.text(s.clientcode, 32);
  w.text(s.clientname, 64);
  w.u32(s.machine_id);
  w.u16(s.clockrate);
  w.u16(s.numberofchannels ? *s.numberofchannels : static_cast<std::uint16_t>(s.channels.size()));
  w.text(s.formatstring, 16);
  w.zeros(128);
  // Overrides change only the word in the file; the image still reports the true offsets.
  w.u32(s.cboffset ? *s.cboffset : (img.control.empty() ? 0 : img.control.front()));
  w.u32(s.maxblocksize ? *s.maxblocksize : maxblock);

  if (v110) {
    write_extra(w, s);
    w.text(s.xguid, 32);
    w.u32(334);
    w.u32(s.summaryoffset);
  }
  for (std::size_t k = 0; k < slots; ++k) {
    // Unused slots are zeroed at full size, which keeps everything behind the table at its
    // computed offset.
    if (k >= s.channels.size()) {
      w.zeros(20);
      continue;
    }
    const auto& c = s.channels[k];
    w.u8(c.typecode);
    w.u8(c.channel);
    w.u8(c.subset);
    w.u8(c.datatype);
    w.u32(c.id);
    w.f64(c.scalefactor);
    w.u32(c.blocks.empty() ? 0 : img.blocks[k].front());
  }
  if (s.version == 106 || s.version == 108) {
    write_extra(w, s);
    if (s.version == 108) {
      w.text(s.xguid, 32);
      w.u32(0);
    }
  }
  if (ampl_word) w.u32(s.amplitude.empty() ? 0 : img.amplitude.front());

  for (std::size_t i = 0; i < s.control.size(); ++i) {
    const auto& cb = s.control[i];
    std::uint32_t len = 8;
    for (const auto& e : cb.entries) len += static_cast<std::uint32_t>(entry_bytes(e));
    w.u32(cb.length ? *cb.length : len);
    w.u32(i + 1 < s.control.size() ? img.control[i + 1] : 0);
    for (const auto& e : cb.entries) {
      w.u16(static_cast<std::uint16_t>(entry_length(e)));
      w.u16(e.action);
      w.u32(e.time);
      // An entry built by hand may hold fewer than 8 bytes; padding it here matches the 16 bytes
      // that entry_bytes reserved.
      Bytes text = e.text;
      if (text.size() < 8) text.resize(8, 0);
      w.bytes(text);
    }
  }
  // Each link leads to the next block of the same channel, which under interleaving is not the
  // next block in the file. The last link is 0.
  for (auto [c, b] : order) {
    const auto& chain = img.blocks[c];
    write_block(w, s.channels[c].blocks[b], b + 1 < chain.size() ? chain[b + 1] : 0);
  }
  for (std::size_t i = 0; i < s.amplitude.size(); ++i)
    write_block(w, s.amplitude[i], i + 1 < img.amplitude.size() ? img.amplitude[i + 1] : 0);

  img.bytes = w.take();
  return img;
}

void RawImage::set_u8(std::uint64_t offset, std::uint8_t v) {
  platform::store_le<std::uint8_t>(bytes, offset, v);
}
void RawImage::set_u16(std::uint64_t offset, std::uint16_t v) {
  platform::store_le<std::uint16_t>(bytes, offset, v);
}
void RawImage::set_u32(std::uint64_t offset, std::uint32_t v) {
  platform::store_le<std::uint32_t>(bytes, offset, v);
}
void RawImage::truncate(std::size_t size) {
  if (size < bytes.size()) bytes.resize(size);
}

bool RawImage::write(const std::filesystem::path& host) const {
  std::error_code ec;
  if (host.has_parent_path()) std::filesystem::create_directories(host.parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Version 104 gives one slot per channel and no extra header, so the built part is 270 + 20 *
// slots bytes. The channels start without blocks, and the chain is then written into the bytes
// directly. At least one slot is needed when there are blocks, as the chain is listed under
// channel 0.
RawImage shared_chain_raw(std::size_t slots, std::size_t blocks, std::size_t gap) {
  RawFilePlan s;
  s.version = 104;
  s.formatstring = "CCIRI";
  s.channels.resize(slots);
  RawImage img = build_raw(s);
  const std::uint64_t chain = img.bytes.size() + gap;
  img.bytes.resize(chain + 16 * blocks, 0);
  // Block i lies at chain + 16 i and leads to block i - 1.
  for (std::size_t i = 0; i < blocks; ++i) {
    const auto at = static_cast<std::uint32_t>(chain + 16 * i);
    // A block is 16 bytes: the 14-byte header, with its length at 0 and its link at 10, then one
    // sample holding the low 16 bits of i.
    img.set_u32(at, 16);
    img.set_u32(at + 10, i == 0 ? 0 : at - 16);
    img.set_u16(at + 14, static_cast<std::uint16_t>(i));
  }
  // The chain starts at the highest block: with 3 blocks it runs chain + 32, chain + 16, chain.
  // Each slot keeps its chain's offset in its last 4 bytes, at 16.
  const auto head = static_cast<std::uint32_t>(chain + 16 * (blocks ? blocks - 1 : 0));
  for (std::size_t k = 0; k < slots; ++k) img.set_u32(img.slot(k) + 16, blocks ? head : 0);
  img.blocks.assign(slots, {});
  if (blocks)
    for (std::size_t i = blocks; i-- > 0;)
      img.blocks[0].push_back(static_cast<std::uint32_t>(chain + 16 * i));
  return img;
}

// Channel c carries a sine of 8 + c Hz with amplitude 300, cut into blocks of `rate` samples. The
// rate must fit in 16 bits, the width of the clockrate field.
RawFilePlan realistic_raw(unsigned channels, unsigned rate, unsigned seconds, unsigned event_every) {
  static constexpr std::string_view kSites[] = {"C3-A1", "C4-A2", "P3-A1", "P4-A2"};
  RawFilePlan s;
  s.version = 110;
  s.clockrate = static_cast<std::uint16_t>(rate);
  s.interleave = true;
  s.channels.resize(channels);
  std::vector<std::int16_t> samples(rate);
  for (unsigned c = 0; c < channels; ++c) {
    auto& ch = s.channels[c];
    ch.typecode = 1;
    ch.id = 9999;
    ch.scalefactor = 0.06904;
    ch.blocks.reserve(seconds);
    for (unsigned sec = 0; sec < seconds; ++sec) {
      for (unsigned i = 0; i < rate; ++i) {
        const double t = static_cast<double>(sec) + static_cast<double>(i) / rate;
        samples[i] =
            static_cast<std::int16_t>(std::lround(300.0 * std::sin(2 * 3.14159265358979 * (8 + c) * t)));
      }
      RawBlockPlan b = sample_block(samples);
      b.timestamp = sec;
      ch.blocks.push_back(std::move(b));
    }
  }
  RawControlBlockPlan first;
  for (unsigned c = 0; c < channels && c < 4; ++c) first.entries.push_back(site_entry(c, 0, kSites[c]));
  first.entries.push_back(event_entry(0, 0, "Session start"));
  s.control.push_back(std::move(first));
  // Zero for event_every means no periodic blocks; the test also keeps the loop from standing
  // still. The defaults give 359 blocks here, for seconds 5 to 1795, after the opening one.
  for (unsigned t = event_every; event_every && t < seconds; t += event_every) {
    RawControlBlockPlan cb;
    // Entry times count samples, while block timestamps count seconds: second 5 at rate 256 is
    // 1280. Odd seconds use kind 17 and even ones kind 1.
    cb.entries.push_back(event_entry(t % 2 ? 17 : 1, t * rate));
    cb.entries.push_back(text_entry(action_word(6, 0, 0), t * rate, "12.5"));
    s.control.push_back(std::move(cb));
  }
  return s;
}

}  // namespace talvo::samples
