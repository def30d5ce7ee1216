/*
 * Lays out a complete RAW file in memory from lists of samples and writes it to disk in one step.
 * Both create_pseudo_file overloads go through write_pseudo, which checks the input, turns the
 * texts into a control block with _makecb and each channel into a data block with _reformat, then
 * appends the header parts, the control block and the data blocks. The channel slots hold absolute
 * file offsets, so the control block and the block size must be settled before the slots are
 * written. Refused input returns before the disk is touched. test_signals makes sample lists in
 * the shape the writers take.
 */
#include "formats/raw/pseudo.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "formats/raw/file_update.h"
#include "formats/raw/layouts.h"

namespace talvo::raw {

namespace {

// Entry texts are filled to an even length of at least 8; the entry length
// is a signed 16-bit number, which bounds the text.
constexpr std::size_t kMaxEntryText = 32766 - 8;

// The first 8 text bytes sit inside the fixed entry and the rest follow it, hence the zero fill to
// at least 8. A text of 11 bytes is filled to 12, so the length field holds 20 and 4 bytes are
// appended.
platform::Bytes entry(std::uint16_t action, std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxEntryText));
  const std::size_t l = std::max<std::size_t>(8, (text.size() + 1) / 2 * 2);
  Cbentry e;
  e.length = static_cast<std::uint16_t>(8 + l);
  e.action = action;
  e.time = 0;
  platform::Bytes padded(text.begin(), text.end());
  padded.resize(l, 0);
  std::copy_n(padded.begin(), 8, e.data.begin());
  platform::Bytes out = encode_cbentry(e);
  out.insert(out.end(), padded.begin() + 8, padded.end());
  return out;
}

}  // namespace

platform::Bytes _makecb(std::string_view comment, const std::vector<std::string>& sites) {
  platform::Bytes entries;
  if (!comment.empty()) {
    auto e = entry(61440, comment);  // group 15, event kind 0 (Set), stream 0
    entries.insert(entries.end(), e.begin(), e.end());
  }
  // Sites past the sixteenth are dropped. The stream number is added to the action, so the third
  // site gets 16386.
  for (std::size_t k = 0; k < sites.size() && k < 16; ++k) {
    auto e = entry(static_cast<std::uint16_t>(16384 + k), sites[k]);  // group 4, stream k
    entries.insert(entries.end(), e.begin(), e.end());
  }
  // The length in the header counts the header itself and every entry, so the entries have to be
  // complete first.
  platform::Bytes out = encode_cbhdr({static_cast<std::uint32_t>(kCbhdrSize + entries.size()), 0});
  out.insert(out.end(), entries.begin(), entries.end());
  return out;
}

std::optional<platform::Bytes> _reformat(std::optional<double> sf, const std::vector<double>& dta) {
  platform::ByteWriter w;
  w.bytes(encode_dbfmt({static_cast<std::uint32_t>(kDbfmtSize + 2 * dta.size()), 0, 0, 0, 0}));
  for (double v : dta) {
    if (sf) {
      // 10.0 / 0.06904 is about 144.8 and becomes 144. An infinite quotient is caught by the clamp
      // below, but NaN would pass through it, and casting NaN to an integer is undefined, so it
      // becomes 0 first.
      double q = std::trunc(v / *sf);
      if (std::isnan(q)) q = 0;
      w.i16(static_cast<std::int16_t>(std::clamp(q, -32768.0, 32767.0)));
    } else {
      // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
      // as well.
      if (!(v >= -32768.0 && v <= 32767.0) || std::trunc(v) != v) return std::nullopt;
      w.i16(static_cast<std::int16_t>(v));
    }
  }
  return w.take();
}

namespace {

int write_pseudo(std::string_view fname, std::uint16_t rate, const std::vector<std::vector<double>>& data,
                 std::string_view comment, const std::vector<std::string>& sites,
                 const std::optional<std::vector<double>>& sf, const UserRecord& user) {
  if (data.empty()) return kPseudoBadData;
  std::vector<const std::vector<double>*> channels;
  for (const auto& c : data) channels.push_back(&c);
  // Only the pointer is repeated, not the samples. One channel becomes two and stays in format
  // 106; three become four and take format 110.
  if (channels.size() % 2) channels.push_back(channels.back());
  const std::size_t n = channels.size();
  const bool v110 = n > 2;
  if (n > (v110 ? kSlots110 : kSlotsOld)) return kPseudoBadData;
  if (sf && sf->size() < data.size()) return kPseudoBadData;

  // The first channel sets the length for all: longer channels are cut to it, shorter ones keep
  // their own length in their block header and are padded up to the common block size.
  const std::size_t samples = channels.front()->size();
  // Dividing by n + 1 keeps n * block within 32 bits, with one block's worth to spare for what
  // precedes the data, since slot offsets are 32-bit.
  if (kDbfmtSize + 2 * samples > std::numeric_limits<std::uint32_t>::max() / (n + 1)) return kPseudoBadData;
  const std::uint32_t block = static_cast<std::uint32_t>(kDbfmtSize + 2 * samples);
  std::vector<std::string> chosen(sites.begin(),
                                  sites.begin() + static_cast<std::ptrdiff_t>(std::min(n, sites.size())));
  const platform::Bytes cb = _makecb(comment, chosen);
  // The control block is appended without padding, so this number must equal the bytes written
  // before it; the slot offsets count from it too.
  const std::uint32_t cboffset = v110 ? 654 : 594;

  std::vector<platform::Bytes> blocks;
  for (std::size_t k = 0; k < n; ++k) {
    const auto& c = *channels[k];
    std::vector<double> cut(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(std::min(samples, c.size())));
    std::optional<double> divide;
    if (!sf) divide = DUMMYSCALEFACTOR;
    auto b = _reformat(divide, cut);
    if (!b) return kPseudoBadData;
    blocks.push_back(std::move(*b));
  }

  Headr h;
  h.filetype = "RAWD";
  h.formatcode = v110 ? 110 : 106;
  h.datecode = 735399;
  h.timecode = 43200;
  h.clientcode = user.clientcode;
  h.clientname = user.clientname;
  h.machineID = 59999;
  h.clockrate = rate;
  h.numberofchannels = static_cast<std::uint16_t>(n);
  h.formatstring = v110 ? "CCCCIRI" : "CCIRI";
  h.cboffset = cboffset;
  h.maxblocksize = block;

  Hxtra x;
  x.lcode = 5;
  x.subset = 0;
  x.bsex = user.sex.empty() ? 0 : static_cast<std::uint8_t>(user.sex[0]);
  x.birthdate = user.birthdate;
  x.chdoffset = static_cast<std::uint32_t>(kSlotsOffset110);

  platform::ByteWriter w;
  w.bytes(encode_headr(h));
  // The order differs by format: 110 has the extra header before the slots, 106 has it after them,
  // cut to 24 bytes.
  if (v110) w.bytes(encode_hxtra110(x));
  const std::size_t slots = v110 ? kSlots110 : kSlotsOld;
  for (std::size_t k = 0; k < slots; ++k) {
    // Unused slots are still written, because the table has a fixed size. Their dboffset of 0
    // marks them as having no data, which MakeRawPartial relies on to skip them.
    if (k >= n) {
      w.zeros(kChanfmtSize);
      continue;
    }
    Chanfmt c;
    c.subset = 1;
    c.ID = 9999;
    // With one factor per given channel, the repeated channel has none of its own and takes the
    // last one.
    c.scalefactor = sf ? (*sf)[std::min(k, sf->size() - 1)] : DUMMYSCALEFACTOR;
    c.dboffset = static_cast<std::uint32_t>(cboffset + cb.size() + k * block);
    w.bytes(encode_chanfmt(c));
  }
  if (!v110) w.bytes(encode_hxtra(x, 24));
  w.bytes(cb);
  for (std::size_t k = 0; k < n; ++k) {
    // Brings the file up to the offset stored in slot k, which matters when the block before it
    // was shorter than the common size.
    w.pad_to(cboffset + cb.size() + k * block);
    w.bytes(blocks[k]);
  }
  w.pad_to(cboffset + cb.size() + n * block);
  return detail::write_whole_file(fname, w.data()) ? kPseudoOk : kPseudoCannotCreate;
}

}  // namespace

int create_pseudo_file(std::string_view fname, std::uint16_t rate, std::vector<std::vector<double>>& data,
                       std::string_view comment, const std::vector<std::string>& sites,
                       const std::optional<std::vector<double>>& sf, const UserRecord& user) {
  const std::vector<std::vector<double>>& given = data;
  const int code = write_pseudo(fname, rate, given, comment, sites, sf, user);
  // Growing only after success leaves the list as it was on a failure. The list is then even, so a
  // second call adds nothing, but scale factors passed to that call must cover the added channel
  // too.
  if (code == kPseudoOk && data.size() % 2) {
    auto last = data.back();
    data.push_back(std::move(last));
  }
  return code;
}

int create_pseudo_file(std::string_view fname, std::uint16_t rate,
                       const std::vector<std::vector<double>>& data, std::string_view comment,
                       const std::vector<std::string>& sites, const std::optional<std::vector<double>>& sf,
                       const UserRecord& user) {
  return write_pseudo(fname, rate, data, comment, sites, sf, user);
}

std::vector<std::vector<double>> test_signals(unsigned rate, unsigned channels, unsigned seconds,
                                              std::uint32_t seed) {
  // One generator serves the channels in turn, so asking for more channels leaves the earlier ones
  // unchanged. Channel 0 is 4 Hz at amplitude 40, channel 2 is 8 Hz at 60.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-2.0, 2.0);
  const std::size_t n = static_cast<std::size_t>(rate) * seconds;
  std::vector<std::vector<double>> out(channels, std::vector<double>(n));
  constexpr double kTwoPi = 6.283185307179586;
  for (unsigned c = 0; c < channels; ++c) {
    const double freq = 4.0 + 2.0 * c;         // Hz
    const double amplitude = 40.0 + 10.0 * c;  // microvolts
    for (std::size_t i = 0; i < n; ++i)
      out[c][i] = amplitude * std::sin(kTwoPi * freq * static_cast<double>(i) / rate) + noise(gen);
  }
  return out;
}

}  // namespace talvo::raw
