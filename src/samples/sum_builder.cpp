/*
 * Serialises SUM images in memory: a fixed header, then a chain of blocks, each with a size, a
 * format number, a time stamp and a payload. SumBuilder writes the header on construction and
 * appends blocks in call order, while the free payload functions produce block contents without
 * knowing about the chain. The header's version and stream count steer later calls, setting the
 * width of the size field and of the records. Nothing checks that blocks make sense together, so
 * malformed files can be built on purpose.
 */
#include "samples/sum_builder.h"

#include <algorithm>
#include <fstream>

namespace talvo::samples {

using platform::Bytes;
using platform::ByteWriter;

// Field order and widths are the file layout, so a reordered line shifts everything after it. The
// common part adds up to 292 bytes; version 118, and no other, adds one count byte and 20 floats,
// for 373 in all.
Bytes sum_header_bytes(const SumHeaderPlan& h) {
  ByteWriter w;
  w.text(h.magic, 4);
  w.u16(static_cast<std::uint16_t>(h.version));
  w.text(h.kind, 4);
  w.i8(static_cast<std::int8_t>(h.streams));
  w.i8(static_cast<std::int8_t>(h.lowpass));
  w.u32(h.datecode);
  w.u32(h.timecode);
  for (auto word : h.hdrwords) w.u32(word);
  w.text(h.fmtstring, 16);
  w.text(h.gameid, 30);
  w.i8(static_cast<std::int8_t>(h.lcode));
  w.i8(static_cast<std::int8_t>(h.spare));
  w.text(h.cid, 32);
  w.text(h.cfull, 64);
  if (h.version == 118) {
    w.u8(static_cast<std::uint8_t>(h.number_periph));
    for (float m : h.multiplier) w.f32(m);
  }
  return w.take();
}

// bytes_ is built from header_, not from the moved-from parameter. This relies on header_ being
// declared before bytes_ in the class.
SumBuilder::SumBuilder(SumHeaderPlan header)
    : header_(std::move(header)), bytes_(sum_header_bytes(header_)) {}

// The size field takes 4 bytes from version 114 on and 2 before; format and time stamp add 4 to
// either. Must match what block_sized() writes.
std::size_t SumBuilder::block_header_size() const { return header_.version >= 114 ? 8 : 6; }

SumBuilder& SumBuilder::block_sized(std::uint32_t bsize, std::uint16_t fmt, std::uint16_t tstamp,
                                    const Bytes& payload) {
  ByteWriter w;
  if (header_.version >= 114)
    w.u32(bsize);
  else
    w.u16(static_cast<std::uint16_t>(bsize));
  w.u16(fmt);
  w.u16(tstamp);
  w.bytes(payload);
  bytes_.insert(bytes_.end(), w.data().begin(), w.data().end());
  return *this;
}

// The stored size includes the block's own header: five thresholds make 10 bytes of payload and a
// size of 18 in version 118, or 16 before version 114. In the old form a total of 70006 is stored
// as 4470.
SumBuilder& SumBuilder::block(std::uint16_t fmt, std::uint16_t tstamp, const Bytes& payload) {
  return block_sized(static_cast<std::uint32_t>(payload.size() + block_header_size()), fmt, tstamp, payload);
}

// Goes to block_sized() directly, because block() would store at least the header's own size,
// never 0.
SumBuilder& SumBuilder::end_mark() { return block_sized(0, 0, 0, {}); }

SumBuilder& SumBuilder::raw(const Bytes& b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

SumBuilder& SumBuilder::data(std::uint16_t tstamp, int records, std::uint16_t fmt) {
  int width = header_.streams;
  // From version 112 on, format 3 records carry one value more than there are streams. Format 10
  // ignores the streams: its width is the peripheral count in version 118 and 1 in others.
  if (fmt == 3 && header_.version >= 112) width += 1;
  if (fmt == 10) width = header_.version == 118 ? header_.number_periph : 1;
  return block(fmt, tstamp, data_payload(records, width));
}

SumBuilder& SumBuilder::thresh(std::uint16_t tstamp, const std::vector<std::uint16_t>& values) {
  return block(1, tstamp, thresh_payload(values));
}

SumBuilder& SumBuilder::period(std::uint16_t tstamp, std::uint16_t delta_time, std::uint16_t pernumber,
                               const std::vector<std::string>& sites) {
  PeriodPlan p;
  p.pernumber = pernumber;
  p.delta_time = delta_time;
  // A negative stream count is raised to 0, as its conversion to size_t would ask for a huge
  // vector. Sites beyond the stream count are dropped, and streams without one keep an empty name.
  p.streams.resize(static_cast<std::size_t>(std::max(header_.streams, 0)));
  for (std::size_t i = 0; i < sites.size() && i < p.streams.size(); ++i) p.streams[i].site = sites[i];
  return block(7, tstamp, period_payload(header_.version, p));
}

bool SumBuilder::write(const std::filesystem::path& host) const {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  return static_cast<bool>(out);
}

Bytes data_payload(int records, int width) {
  ByteWriter w;
  // With width 5, record 0 holds 0 to 4 and record 1 holds 7 to 11. The modulo keeps values within
  // 0 to 999, so they fit 16 bits; record 143 starts again at 1.
  for (int r = 0; r < records; ++r)
    for (int i = 0; i < width; ++i) w.i16(static_cast<std::int16_t>((r * 7 + i) % 1000));
  return w.take();
}

Bytes data_payload(const std::vector<std::vector<std::int16_t>>& records) {
  ByteWriter w;
  for (const auto& rec : records)
    for (auto v : rec) w.i16(v);
  return w.take();
}

Bytes thresh_payload(const std::vector<std::uint16_t>& values) {
  ByteWriter w;
  for (auto v : values) w.u16(v);
  return w.take();
}

Bytes freq_payload(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& edges) {
  ByteWriter w;
  for (auto [lo, hi] : edges) {
    w.u16(lo);
    w.u16(hi);
  }
  return w.take();
}

Bytes scale_payload(const std::vector<std::int16_t>& values) {
  ByteWriter w;
  for (auto v : values) w.i16(v);
  return w.take();
}

Bytes site_payload(const std::string& mode, const std::vector<SiteEntry>& entries) {
  ByteWriter w;
  w.text(mode, 16);
  for (const auto& e : entries) {
    w.u8(e.flag);
    w.text(e.name, 11);
  }
  return w.take();
}

Bytes mode_payload(const std::string& mode, const std::array<std::int8_t, 16>& directions,
                   std::uint32_t first_word) {
  ByteWriter w;
  w.u32(first_word);
  w.text(mode, 16);
  for (auto d : directions) w.i8(d);
  return w.take();
}

// The length is written as given, not taken from the text, so a caller can make the two disagree.
// misc_payload() does the same.
Bytes mark_payload(std::uint16_t length, const std::string& text) {
  ByteWriter w;
  w.u16(length);
  w.bytes(platform::as_bytes(text));
  return w.take();
}

// Six bytes come first, 106 more from version 110 on, then 22 per stream. Version 118 with five
// streams gives 6 + 106 + 110 = 222 bytes.
Bytes period_payload(int version, const PeriodPlan& p) {
  ByteWriter w;
  w.u16(p.pernumber);
  w.u16(p.delta_time);
  w.u16(p.delta_score);
  if (version >= 110) {
    w.u16(p.overall_reward);
    w.text(p.gameused, 64);
    for (auto x : p.xdata) w.u16(x);
  }
  for (const auto& s : p.streams) {
    w.u16(s.ampl);
    w.u16(s.percent);
    w.u16(s.thresh);
    w.u16(s.low);
    w.u16(s.high);
    w.text(s.site, 12);
  }
  return w.take();
}

std::size_t zscore_record_bytes(std::int16_t kind, int version) {
  const bool wide = (kind & 4) != 0 || version == 118;
  const bool four = (kind & 2) != 0;
  const bool small = (kind & 1) != 0;
  // Indexed as [wide][four][small]. Kind 3 sets four and small: version 117 gives 288 bytes, while
  // version 118 counts as wide whatever the kind and gives 360.
  static constexpr std::size_t kBytes[2][2][2] = {{{152, 48}, {496, 288}}, {{180, 60}, {600, 360}}};
  return kBytes[wide][four][small];
}

// Records are written at the length given, with no check against zscore_record_bytes(). Kind 0 in
// version 118 needs 90 values per record to fill its 180 bytes.
Bytes zscore_payload(std::int16_t kind, const std::vector<std::vector<std::int16_t>>& records) {
  ByteWriter w;
  w.i16(kind);
  for (const auto& rec : records)
    for (auto v : rec) w.i16(v);
  return w.take();
}

Bytes misc_payload(std::uint16_t length, std::uint16_t code, std::uint32_t value, const std::string& text,
                   std::uint16_t leading) {
  ByteWriter w;
  w.u16(leading);
  w.u16(length);
  w.u16(code);
  w.u32(value);
  w.bytes(platform::as_bytes(text));
  return w.take();
}

Bytes realistic_session(int minutes) {
  SumHeaderPlan h;
  h.version = 118;
  h.streams = 5;
  SumBuilder b(h);
  std::array<std::int8_t, 16> directions{};
  directions[0] = 1;
  directions[1] = -1;
  b.block(6, 0, site_payload("Reward", {{1, "Cz"}, {1, "C4"}}));
  b.block(8, 0, mode_payload("Reward", directions));
  for (int m = 0; m < minutes; ++m) {
    // Time stamps are seconds in 16 bits, so they wrap from minute 1093 on.
    const auto t = static_cast<std::uint16_t>(60 * m);
    // Periods are numbered from 1: minute 10 starts period 3. Each spans 300 seconds, matching the
    // five-minute step.
    if (m % 5 == 0) {
      PeriodPlan p;
      p.pernumber = static_cast<std::uint16_t>(m / 5 + 1);
      p.delta_time = 300;
      p.streams.resize(5);
      p.streams[0].site = "Cz";
      p.streams[1].site = "C4";
      b.block(7, t, period_payload(118, p));
    }
    if (m % 3 == 0)
      for (int k = 0; k < 3; ++k)
        b.thresh(static_cast<std::uint16_t>(t + 2 * k),
                 std::vector<std::uint16_t>(5, static_cast<std::uint16_t>(1000 + k)));
    // These blocks carry t again after a burst that ran to t + 4, so time stamps in the chain are
    // not strictly ascending. Format 3 gets six values per record here, the other two five.
    b.data(t, 60, 0).data(t, 60, 3).data(t, 60, 2);
  }
  // No end mark is added; the chain simply stops where the bytes end.
  return b.bytes();
}

// The image is never cut: a 373-byte image at base 100 with a total of 200 yields 473 bytes.
Bytes embed_image(const Bytes& image, std::size_t base, std::size_t total, std::uint8_t fill) {
  Bytes out(std::max(total, base + image.size()), fill);
  std::copy(image.begin(), image.end(), out.begin() + static_cast<std::ptrdiff_t>(base));
  return out;
}

}  // namespace talvo::samples
