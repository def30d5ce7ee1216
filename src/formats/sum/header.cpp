/*
 * Turns raw header bytes into records and tests whether they belong to a readable file. The file
 * header is picked apart by fixed offsets, while the extra header and the block headers are read
 * field by field in sequence. decode_header() checks only the length, so a caller that needs the
 * magic and version to be right runs check_header() first.
 */
#include "formats/sum/header.h"

#include <algorithm>

namespace talvo::sum {

namespace {
using platform::FieldLayout;
using platform::FieldType;

constexpr FieldLayout kMagic{"magic", 0, FieldType::text, 4};
constexpr FieldLayout kVersion{"version", 4, FieldType::u16};
constexpr FieldLayout kStreams{"streams", 10, FieldType::i8};
constexpr FieldLayout kLowpass{"lowpass", 11, FieldType::i8};
constexpr FieldLayout kDatecode{"datecode", 12, FieldType::u32};
constexpr FieldLayout kTimecode{"timecode", 16, FieldType::u32};
constexpr std::size_t kHdrwordsOffset = 20;
constexpr FieldLayout kFmtstring{"fmtstring", 148, FieldType::text, 16};
constexpr FieldLayout kGameid{"gameid", 164, FieldType::text, 30};
constexpr FieldLayout kLcode{"lcode", 194, FieldType::i8};
constexpr FieldLayout kSpare{"spare", 195, FieldType::i8};

// The decoded field is dereferenced unchecked, so b must already be known to reach past the
// field's end; both callers test for 292 bytes first.
std::int64_t number(platform::ByteSpan b, const FieldLayout& f) {
  return std::get<std::int64_t>(*platform::decode_field(b, f));
}

std::string raw(platform::ByteSpan b, std::size_t offset, std::size_t width) {
  auto s = b.subspan(offset, width);
  return std::string(s.begin(), s.end());
}
}  // namespace

// Only even versions count: 112 passes, 113 does not.
bool valid_version(int v) { return v >= 104 && v <= 118 && v % 2 == 0; }

std::size_t block_header_size(int version) {
  return version >= 114 ? kNewBlockHeaderSize : kOldBlockHeaderSize;
}

std::optional<SumHeader> decode_header(platform::ByteSpan b) {
  if (b.size() < kHeaderSize) return std::nullopt;
  b = b.first(kHeaderSize);
  SumHeader h;
  h.magic = raw(b, kMagic.offset, kMagic.width);
  h.version = static_cast<int>(number(b, kVersion));
  h.kind = raw(b, kKindField.offset, kKindField.width);
  h.streams = static_cast<int>(number(b, kStreams));
  h.lowpass = static_cast<int>(number(b, kLowpass));
  h.datecode = static_cast<std::uint32_t>(number(b, kDatecode));
  h.timecode = static_cast<std::uint32_t>(number(b, kTimecode));
  // The 32 words fill bytes 20 to 147, right up to fmtstring at 148.
  for (std::size_t i = 0; i < h.hdrwords.size(); ++i)
    h.hdrwords[i] = *platform::load_le<std::uint32_t>(b, kHdrwordsOffset + 4 * i);
  h.fmtstring = raw(b, kFmtstring.offset, kFmtstring.width);
  h.gameid = raw(b, kGameid.offset, kGameid.width);
  h.lcode = static_cast<int>(number(b, kLcode));
  h.spare = static_cast<int>(number(b, kSpare));
  h.cid = raw(b, kCidField.offset, kCidField.width);
  h.cfull = raw(b, kCfullField.offset, kCfullField.width);
  return h;
}

HeaderError check_header(platform::ByteSpan b) {
  // The length comes first because the magic and version reads below need the bytes to exist.
  if (b.size() < kHeaderSize) return HeaderError::short_header;
  if (raw(b, kMagic.offset, kMagic.width) != "SUMD") return HeaderError::bad_magic;
  if (!valid_version(static_cast<int>(number(b, kVersion)))) return HeaderError::bad_version;
  return HeaderError::none;
}

std::optional<ExtraHeader> decode_extra_header(platform::ByteSpan b) {
  platform::ByteReader r(b);
  ExtraHeader x;
  x.number_periph = r.u8();
  for (float& m : x.multiplier) m = r.f32();
  // One test after all the reads covers the whole 1 + 20 * 4 = 81 bytes.
  if (!r.ok()) return std::nullopt;
  return x;
}

std::optional<BlockHeader> decode_block_header(platform::ByteSpan b, int version) {
  platform::ByteReader r(b);
  BlockHeader h;
  // The size takes 4 bytes from version 114 and 2 before it; the two 16-bit fields after it make 8
  // or 6 in all, as block_header_size() reports.
  h.bsize = version >= 114 ? r.u32() : r.u16();
  h.fmt = r.u16();
  h.tstamp = r.u16();
  if (!r.ok()) return std::nullopt;
  return h;
}

}  // namespace talvo::sum
