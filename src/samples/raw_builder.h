#pragma once
// Builds RAW recording files of every version for tests, benchmarks and the
// demo install tree. A file is stated as a RawFilePlan; build_raw lays it out in
// order (fixed headers, control blocks, data blocks, amplitude sections) and
// reports where each structure landed, so a test can then damage the bytes
// on purpose (lengths past the end, chains that loop, zero lengths).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace talvo::samples {

using platform::Bytes;

// Signed 16-bit little-endian samples.
Bytes le16(std::span<const std::int16_t> samples);
Bytes le16(std::initializer_list<std::int16_t> samples);

// A data block or an amplitude section: the 14-byte header and its payload.
struct RawBlockPlan {
  Bytes payload;
  std::optional<std::uint32_t> length;  // default 14 + the payload's size
  std::uint8_t typecode = 0;
  std::uint8_t datacode = 0;
  std::uint32_t timestamp = 0;
};
RawBlockPlan sample_block(std::span<const std::int16_t> samples);
RawBlockPlan sample_block(std::initializer_list<std::int16_t> samples);

struct RawChannelPlan {
  std::uint8_t typecode = 0;
  std::uint8_t channel = 0;
  std::uint8_t subset = 1;
  std::uint8_t datatype = 0;
  std::uint32_t id = 0;
  double scalefactor = 1.0;
  std::vector<RawBlockPlan> blocks;  // none: dboffset 0
};

// A control entry: its 16-byte head, then the text bytes past the first 8.
struct RawEntryPlan {
  std::uint16_t action = 0;
  std::uint32_t time = 0;
  Bytes text;                           // the data bytes and the extension
  std::optional<std::uint16_t> length;  // default 16 + the text past 8 bytes
};
// A text entry; the text is filled with zero bytes to `width` bytes (default:
// its length made even and at least 8).
RawEntryPlan text_entry(std::uint16_t action, std::uint32_t time, std::string_view text,
                        std::size_t width = 0);
RawEntryPlan site_entry(unsigned stream, std::uint32_t time, std::string_view site);
RawEntryPlan event_entry(unsigned kind, std::uint32_t time, std::string_view text = {});
RawEntryPlan dc_entry(unsigned stream, std::uint32_t time, double value);
std::uint16_t action_word(unsigned grp, unsigned act, unsigned strm);

struct RawControlBlockPlan {
  std::vector<RawEntryPlan> entries;
  std::optional<std::uint32_t> length = std::nullopt;  // default 8 + the entries' lengths
};

struct RawFilePlan {
  std::uint16_t version = 110;
  std::string filetype = "RAWD";
  std::uint32_t datecode = 735399;  // 2014-06-15
  std::uint32_t timecode = 43200;   // 12:00:00
  std::string clientcode = "demo";
  std::string clientname = "demo";
  std::uint32_t machine_id = 59999;
  std::uint16_t clockrate = 256;
  std::optional<std::uint16_t> numberofchannels;  // default: the channels given
  std::string formatstring = "CCCCIRI";
  std::optional<std::uint32_t> cboffset;      // default: the first control block, or 0
  std::optional<std::uint32_t> maxblocksize;  // default: the longest data block
  // Extra header (106, 108, 110).
  std::uint8_t lcode = 0;
  std::uint8_t subset = 0;  // 2: version 110 with amplitude sections
  std::uint8_t bsex = 'M';
  std::string filler;
  std::uint32_t birthdate = 733184;
  std::string xguid;
  std::uint32_t summaryoffset = 0;
  std::vector<RawChannelPlan> channels;
  std::vector<RawControlBlockPlan> control;
  // Version 110: sections chained from the word at 654, which is written
  // whenever sections are given or `subset` is 2.
  std::vector<RawBlockPlan> amplitude;
  bool interleave = false;  // lay the data blocks of all channels out round-robin
};

struct RawImage {
  Bytes bytes;
  std::uint64_t first_slot = 0;
  std::vector<std::vector<std::uint32_t>> blocks;   // per channel, its blocks' offsets
  std::vector<std::uint32_t> control;               // offsets of the control blocks
  std::vector<std::vector<std::uint32_t>> entries;  // per control block, its entries' offsets
  std::vector<std::uint32_t> amplitude;             // offsets of the sections

  std::uint64_t slot(std::size_t k) const { return first_slot + 20 * k; }
  void set_u8(std::uint64_t offset, std::uint8_t v);
  void set_u16(std::uint64_t offset, std::uint16_t v);
  void set_u32(std::uint64_t offset, std::uint32_t v);
  void truncate(std::size_t size);
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
  // Writes the bytes to a host path (folders created); false on failure.
  bool write(const std::filesystem::path& host) const;
};

RawImage build_raw(const RawFilePlan& plan);

// A crafted version 104 file: `slots` channel-header slots that all point at
// one chain of `blocks` data blocks of one sample each. The chain lies behind
// `gap` zero bytes and runs backwards through the file (the first block is
// the last in the file), so no two of its header reads share a read window.
// The image lists the chain, in chain order, as channel 0's blocks.
RawImage shared_chain_raw(std::size_t slots, std::size_t blocks, std::size_t gap = 64 * 1024);

// A recording as the acquisition writes it: `channels` channels at `rate`
// samples per second for `seconds` seconds, one data block per second per
// channel (interleaved), the four usual sites, and a control block of a few
// events every `event_every` seconds. Samples are a deterministic signal.
RawFilePlan realistic_raw(unsigned channels = 4, unsigned rate = 256, unsigned seconds = 1800,
                          unsigned event_every = 5);

}  // namespace talvo::samples
