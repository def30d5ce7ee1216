#include "formats/raw/channels.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <utility>

#include "formats/raw/chain_guard.h"
#include "formats/raw/diag.h"
#include "formats/raw/header.h"

namespace talvo::raw {

using detail::diag;

std::optional<RawParams> rawparams(RawFile& fd, bool /*showdevs*/) {
  fd.seek(0);
  auto hd = read_headr(fd);
  if (!hd || !valid_format(hd->formatcode)) return std::nullopt;
  fd.seek(first_slot_offset(hd->formatcode));
  RawParams p;
  p.numberofchannels = hd->numberofchannels;
  std::array<std::uint8_t, kChanfmtSize> slot{};
  for (unsigned k = 0; k < hd->numberofchannels; ++k) {
    if (fd.read(slot) != ReadStatus::ok) return std::nullopt;
    p.scalefactors.push_back(decode_chanfmt(slot)->scalefactor);
  }
  return p;
}

Bytes _fixup(ByteSpan inseg) {
  Bytes out(inseg.begin(), inseg.end());
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(out[i] | out[i + 1] << 8);
    const auto fixed = static_cast<std::uint16_t>(v >> 3);  // arithmetic shift
    out[i] = static_cast<std::uint8_t>(fixed & 0xFF);
    out[i + 1] = static_cast<std::uint8_t>(fixed >> 8);
  }
  return out;
}

namespace {

// The main header and the filler text that every channel's read needs.
struct ReadStart {
  Headr hd;
  std::string filler;
  int code = kReadOk;
};

ReadStart read_start(RawFile& fd) {
  ReadStart st;
  fd.seek(0);
  auto hd = read_headr(fd);
  if (!hd) return {{}, {}, kReadFailed};
  if (!valid_format(hd->formatcode)) return {{}, {}, kReadBadVersion};
  st.hd = std::move(*hd);
  // Version 104 carries no extra header, so no filler and no correction.
  if (st.hd.formatcode != 104) {
    auto f = rawheaderfield(fd, "FILLER");
    if (!f || !std::holds_alternative<std::string>(*f)) return {{}, {}, kReadFailed};
    st.filler = std::get<std::string>(*f);
  }
  return st;
}

// The channel's slot: where its chain starts and whether its samples need the
// build-422p correction. Nothing when the slot cannot be read.
struct ChannelStart {
  std::uint32_t first = 0;  // 0: the channel holds no data
  bool correct = false;
};

std::optional<ChannelStart> channel_start(RawFile& fd, const ReadStart& st, unsigned channel) {
  fd.seek(first_slot_offset(st.hd.formatcode) + std::uint64_t{kChanfmtSize} * channel);
  std::array<std::uint8_t, kChanfmtSize> slotbuf{};
  if (fd.read(slotbuf) != ReadStatus::ok) return std::nullopt;
  const Chanfmt slot = *decode_chanfmt(slotbuf);
  return ChannelStart{slot.dboffset, st.filler.starts_with(kBuild422pMarker) && slot.typecode == 1};
}

struct Block {
  Bytes payload;
  std::uint32_t next = 0;
};

// The block at `at`, its header and payload charged to `guard`. Blocks of a
// sound file never overlap, so their bytes together fit in the file; a chain
// that claims more, or comes back to a block, is damaged.
std::optional<Block> read_block(RawFile& fd, std::uint32_t at, bool correct, detail::ChainGuard& guard) {
  if (guard.enter(at, kDbfmtSize) != detail::ChainGuard::Entry::fresh) return std::nullopt;
  std::array<std::uint8_t, kDbfmtSize> hbuf{};
  fd.seek(at);
  if (fd.read(hbuf) != ReadStatus::ok) return std::nullopt;
  const Dbfmt b = *decode_dbfmt(hbuf);
  if (b.length < kDbfmtSize || !guard.charge(b.length - kDbfmtSize)) return std::nullopt;
  Block block;
  if (fd.read(b.length - kDbfmtSize, block.payload) != ReadStatus::ok) return std::nullopt;
  if (correct) {
    if (block.payload.size() % 2) return std::nullopt;
    block.payload = _fixup(block.payload);
  }
  block.next = b.nextoffset;
  return block;
}

// One channel's runs; every header and payload read is charged to `guard`.
RawRuns read_channel(RawFile& fd, const ReadStart& st, unsigned channel, detail::ChainGuard& guard) {
  const auto start = channel_start(fd, st, channel);
  if (!start) return {{}, kReadFailed};
  if (start->first == 0) return {{}, kReadNoData};
  RawRuns r;
  for (std::uint32_t at = start->first; at != 0;) {
    auto block = read_block(fd, at, start->correct, guard);
    if (!block) return {{}, kReadFailed};
    r.runs.push_back(std::move(block->payload));
    at = block->next;
  }
  return r;
}

// Every channel in one pass through the file, block by block in file order,
// which is how a recording lays its channels out: each read window then
// serves every channel instead of one. Only a file whose chains all run
// forward, share no block and read without fault takes this path; anything
// else gives nothing, and the channels are then walked one by one, so a
// damaged file's results do not depend on the order of the walk.
std::optional<RawAllRuns> read_in_file_order(RawFile& fd, const ReadStart& st) {
  const unsigned n = st.hd.numberofchannels;
  // Past the end of the file every further slot reads short alike.
  if (first_slot_offset(st.hd.formatcode) + std::uint64_t{kChanfmtSize} * n > fd.size()) return std::nullopt;
  RawAllRuns all;
  all.channels.resize(n);
  std::vector<ChannelStart> starts;
  // (offset of the next block, channel), smallest offset on top.
  using Next = std::pair<std::uint32_t, unsigned>;
  std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
  for (unsigned k = 0; k < n; ++k) {
    const auto start = channel_start(fd, st, k);
    if (!start) return std::nullopt;
    starts.push_back(*start);
    if (start->first == 0)
      all.channels[k].code = kReadNoData;
    else
      next.emplace(start->first, k);
  }
  detail::ChainGuard guard(fd.size());
  while (!next.empty()) {
    const auto [at, k] = next.top();
    next.pop();
    auto block = read_block(fd, at, starts[k].correct, guard);
    if (!block) return std::nullopt;
    all.channels[k].runs.push_back(std::move(block->payload));
    if (block->next != 0) {
      if (block->next <= at) return std::nullopt;
      next.emplace(block->next, k);
    }
  }
  return all;
}

// A block whose header or payload does not lie whole within the file: the
// chain is cut there (the end of a file cut short, or a damaged length).
bool past_the_end(const RawFile& fd, std::uint32_t at, std::uint32_t length) {
  return std::uint64_t{at} + std::max<std::uint64_t>(length, kDbfmtSize) > fd.size();
}

enum class IndexStep { block, cut, failed };

// The header of the block at `at` as an index entry, its payload charged to
// `guard`.
IndexStep index_block(RawFile& fd, std::uint32_t at, bool correct, detail::ChainGuard& guard, RawBlock& out,
                      std::uint32_t& next) {
  if (past_the_end(fd, at, 0)) return IndexStep::cut;
  if (guard.enter(at, kDbfmtSize) != detail::ChainGuard::Entry::fresh) return IndexStep::failed;
  std::array<std::uint8_t, kDbfmtSize> hbuf{};
  fd.seek(at);
  if (fd.read(hbuf) != ReadStatus::ok) return IndexStep::failed;
  const Dbfmt b = *decode_dbfmt(hbuf);
  if (b.length < kDbfmtSize) return IndexStep::failed;
  if (past_the_end(fd, at, b.length)) return IndexStep::cut;
  if (!guard.charge(b.length - kDbfmtSize)) return IndexStep::failed;
  if (correct && (b.length - kDbfmtSize) % 2) return IndexStep::failed;
  next = b.nextoffset;
  out = RawBlock{at, b.length - static_cast<std::uint32_t>(kDbfmtSize), b.timestamp};
  return IndexStep::block;
}

RawChannelIndex index_channel(RawFile& fd, const ReadStart& st, unsigned channel, detail::ChainGuard& guard) {
  const auto start = channel_start(fd, st, channel);
  if (!start) return {{}, 0, false, false, kReadFailed};
  if (start->first == 0) return {{}, 0, false, false, kReadNoData};
  RawChannelIndex r;
  r.correct = start->correct;
  for (std::uint32_t at = start->first; at != 0;) {
    std::uint32_t next = 0;
    RawBlock block;
    const IndexStep s = index_block(fd, at, start->correct, guard, block, next);
    if (s == IndexStep::failed) return {{}, 0, false, false, kReadFailed};
    if (s == IndexStep::cut) {
      r.cut = true;
      break;
    }
    r.bytes += block.bytes;
    r.blocks.push_back(block);
    at = next;
  }
  return r;
}

// The index in one pass in file order, for a file whose blocks all lie one
// behind the other (as a recording writes them): each block must begin at
// or behind the end of the block before it, so no chain comes back, shares
// or overlaps a block, and the walk needs no record of the blocks it saw.
// Anything else gives nothing, and the channels are walked one by one.
std::optional<RawIndex> index_in_file_order(RawFile& fd, const ReadStart& st) {
  const unsigned n = st.hd.numberofchannels;
  if (first_slot_offset(st.hd.formatcode) + std::uint64_t{kChanfmtSize} * n > fd.size()) return std::nullopt;
  RawIndex all;
  all.channels.resize(n);
  using Next = std::pair<std::uint32_t, unsigned>;
  std::priority_queue<Next, std::vector<Next>, std::greater<>> next;
  for (unsigned k = 0; k < n; ++k) {
    const auto start = channel_start(fd, st, k);
    if (!start) return std::nullopt;
    all.channels[k].correct = start->correct;
    if (start->first == 0)
      all.channels[k].code = kReadNoData;
    else
      next.emplace(start->first, k);
  }
  std::uint64_t end = 0;  // of the block read last
  std::array<std::uint8_t, kDbfmtSize> hbuf{};
  while (!next.empty()) {
    const auto [at, k] = next.top();
    next.pop();
    if (at < end) return std::nullopt;
    if (past_the_end(fd, at, 0)) {
      all.channels[k].cut = true;
      continue;
    }
    fd.seek(at);
    // The samples are read next, in the same order: the file is read in
    // large pieces once for the headers, and its pages are then at hand.
    if (fd.read_streamed(hbuf) != ReadStatus::ok) return std::nullopt;
    const Dbfmt b = *decode_dbfmt(hbuf);
    if (b.length < kDbfmtSize) return std::nullopt;
    if (past_the_end(fd, at, b.length)) {
      all.channels[k].cut = true;
      continue;
    }
    const auto bytes = b.length - static_cast<std::uint32_t>(kDbfmtSize);
    if (all.channels[k].correct && bytes % 2) return std::nullopt;
    end = std::uint64_t{at} + b.length;
    all.channels[k].blocks.push_back({at, bytes, b.timestamp});
    all.channels[k].bytes += bytes;
    if (b.nextoffset != 0) next.emplace(b.nextoffset, k);
  }
  return all;
}

}  // namespace

RawRuns rawread(RawFile& fd, unsigned channel) {
  const ReadStart st = read_start(fd);
  if (st.code != kReadOk) return {{}, st.code};
  if (channel >= st.hd.numberofchannels) return {{}, kReadNoSuchChannel};
  detail::ChainGuard guard(fd.size());
  return read_channel(fd, st, channel, guard);
}

RawAllRuns rawreadall(RawFile& fd) {
  const ReadStart st = read_start(fd);
  if (st.code != kReadOk) return {{}, st.code};
  if (auto all = read_in_file_order(fd, st)) return std::move(*all);
  RawAllRuns all;
  detail::ChainGuard guard(fd.size());
  const std::uint64_t first = first_slot_offset(st.hd.formatcode);
  for (unsigned k = 0; k < st.hd.numberofchannels; ++k) {
    // Past the end of the file every further slot reads short alike.
    if (first + std::uint64_t{kChanfmtSize} * k >= fd.size()) {
      all.channels.resize(st.hd.numberofchannels, RawRuns{{}, kReadFailed});
      break;
    }
    all.channels.push_back(read_channel(fd, st, k, guard));
  }
  return all;
}

RawValues rawreadvalues(RawFile& fd, unsigned channel) {
  RawRuns runs = rawread(fd, channel);
  if (!runs.ok()) return {{}, runs.code};
  auto params = rawparams(fd);
  if (!params || channel >= params->scalefactors.size()) return {{}, kReadFailed};
  const double sf = params->scalefactors[channel];
  RawValues v;
  std::size_t total = 0;
  for (const auto& run : runs.runs) {
    if (run.size() % 2) return {{}, kReadFailed};
    total += run.size() / 2;
  }
  v.values.reserve(total);
  for (const auto& run : runs.runs)
    for (std::size_t i = 0; i < run.size(); i += 2)
      v.values.push_back(static_cast<std::int16_t>(run[i] | run[i + 1] << 8) * sf);
  return v;
}

std::optional<AmplSection> rawreadampl(RawFile& fd, unsigned channel, bool /*countonly*/, int prt) {
  fd.seek(0);
  auto hd = read_headr(fd);
  if (!hd) {
    if (prt) diag("header struct error");
    return std::nullopt;
  }
  if (hd->formatcode < 110) {
    if (prt) diag("no amplitude sections before version 110");
    return std::nullopt;
  }
  Bytes xb;
  if (fd.read(kHxtra110Size, xb) != ReadStatus::ok) {
    if (prt) diag("seek error to extras");
    return std::nullopt;
  }
  if (decode_hxtra110(xb)->subset != 2) {
    if (prt) diag("no data anyway?");
    return std::nullopt;
  }
  fd.seek(kAmplOffsetWord);
  std::array<std::uint8_t, 4> word{};
  if (fd.read(word) != ReadStatus::ok) {
    if (prt) diag("error reading ampl offset");
    return std::nullopt;
  }
  std::uint32_t at = *platform::load_le<std::uint32_t>(word, 0);
  if (at == 0) {
    if (prt) diag("no data anyway?");
    return std::nullopt;
  }
  // Only the header and nextoffset of the sections before the channel's own
  // are used, so only the channel's own section's length is judged.
  detail::ChainGuard guard(fd.size());
  std::array<std::uint8_t, kDbfmtSize> hbuf{};
  for (unsigned k = 0;; ++k) {
    if (const auto e = guard.enter(at, kDbfmtSize); e != detail::ChainGuard::Entry::fresh) {
      if (prt)
        diag(e == detail::ChainGuard::Entry::seen ? "ampl chain loops at " : "ampl chain too long at ", at);
      return std::nullopt;
    }
    fd.seek(at);
    if (fd.read(hbuf) != ReadStatus::ok) {
      if (prt) diag(k < channel ? "error skipping ampl headr block" : "error reading ampl headr block");
      return std::nullopt;
    }
    const Dbfmt b = *decode_dbfmt(hbuf);
    if (k == channel) {
      if (b.length < kDbfmtSize) {
        if (prt) diag("ampl section too short at ", at);
        return std::nullopt;
      }
      AmplSection s;
      s.count = (b.length - kDbfmtSize) / 2;
      s.bytes = fd.read_upto(2 * s.count);
      if (prt > 1) diag("ampl section at ", at, " of ", s.count, " values");
      return s;
    }
    if (b.nextoffset == 0) {
      if (prt) diag("no section for channel ", channel);
      return std::nullopt;
    }
    at = b.nextoffset;
  }
}

std::vector<double> rawreadamplvalues(RawFile& fd, unsigned channel, bool countonly, int prt) {
  auto s = rawreadampl(fd, channel, countonly, prt);
  if (!s) return {};
  std::vector<double> out;
  for (std::size_t i = 0; i < s->count; ++i) {
    auto v = platform::load_le<std::int16_t>(s->bytes, 2 * i);
    if (!v) {
      if (prt) diag("error reading sample block ", 2 * i);
      return {};
    }
    out.push_back(*v * 0.01);
    if (countonly) break;
  }
  return out;
}

}  // namespace talvo::raw

namespace talvo::raw {

RawIndex rawindexall(RawFile& fd) {
  const ReadStart st = read_start(fd);
  if (st.code != kReadOk) return {{}, st.code};
  if (auto all = index_in_file_order(fd, st)) return std::move(*all);
  RawIndex all;
  detail::ChainGuard guard(fd.size());
  const std::uint64_t first = first_slot_offset(st.hd.formatcode);
  for (unsigned k = 0; k < st.hd.numberofchannels; ++k) {
    if (first + std::uint64_t{kChanfmtSize} * k >= fd.size()) {
      all.channels.resize(st.hd.numberofchannels, RawChannelIndex{{}, 0, false, false, kReadFailed});
      break;
    }
    all.channels.push_back(index_channel(fd, st, k, guard));
  }
  return all;
}

std::size_t RawSampleReader::take(std::span<std::int16_t> out) {
  std::size_t done = 0;
  std::array<std::uint8_t, 4096> buf{};
  while (done < out.size() && !failed_ && block_ < index_->blocks.size()) {
    const RawBlock& b = index_->blocks[block_];
    const std::size_t want = std::min<std::size_t>({(b.bytes - at_) / 2, out.size() - done, buf.size() / 2});
    if (want == 0) {
      // A block with an odd trailing byte (only where no correction applies)
      // gives its last byte to no sample, as rawread's whole runs would not.
      ++block_;
      at_ = 0;
      continue;
    }
    fd_->seek(std::uint64_t{b.offset} + kDbfmtSize + at_);
    if (fd_->read_streamed(std::span(buf.data(), 2 * want)) != ReadStatus::ok) {
      failed_ = true;
      break;
    }
    for (std::size_t i = 0; i < want; ++i) {
      auto v = static_cast<std::int16_t>(buf[2 * i] | buf[2 * i + 1] << 8);
      if (index_->correct) v = static_cast<std::int16_t>(v >> 3);  // arithmetic shift, as _fixup
      out[done + i] = v;
    }
    done += want;
    at_ += static_cast<std::uint32_t>(2 * want);
    if (at_ + 1 >= b.bytes) {
      ++block_;
      at_ = 0;
    }
  }
  return done;
}

}  // namespace talvo::raw
