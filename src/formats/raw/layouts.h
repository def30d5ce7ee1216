#pragma once
// The record layouts of a RAW recording file. Each layout is one FieldLayout
// table; records are decoded and encoded field by field through it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace talvo::raw {

using platform::Bytes;
using platform::ByteSpan;
using platform::FieldLayout;
using platform::FieldType;

inline constexpr std::array<std::uint16_t, 4> VALIDFORMATS = {104, 106, 108, 110};
inline bool valid_format(std::int64_t code) {
  for (auto v : VALIDFORMATS)
    if (v == code) return true;
  return false;
}

// Sizes and fixed places.
inline constexpr std::size_t kHeadrSize = 270;
inline constexpr std::size_t kHxtra110Size = 64;
inline constexpr std::size_t kHxtraSize = 60;  // HXTRA (56) and the further word
inline constexpr std::size_t kChanfmtSize = 20;
inline constexpr std::size_t kDbfmtSize = 14;
inline constexpr std::size_t kCbhdrSize = 8;
inline constexpr std::size_t kCbentrySize = 16;
inline constexpr std::size_t kSlots110 = 16;
inline constexpr std::size_t kSlotsOld = 15;           // versions 106 and 108
inline constexpr std::uint64_t kHxtraOffset = 570;     // 106 and 108: behind 15 slots
inline constexpr std::uint64_t kSlotsOffset110 = 334;  // 110: behind HXTRA110
inline constexpr std::uint64_t kAmplOffsetWord = 654;  // 110: behind 16 slots

// Where the first channel-header slot lies for a version.
inline std::uint64_t first_slot_offset(std::int64_t formatcode) {
  return formatcode == 110 ? kSlotsOffset110 : kHeadrSize;
}

// Field indices of each table (the tables below list the fields in this order).
enum HeadrField : std::size_t {
  H_filetype,
  H_formatcode,
  H_datecode,
  H_timecode,
  H_clientcode,
  H_clientname,
  H_machineID,
  H_clockrate,
  H_numberofchannels,
  H_formatstring,
  H_F0,
  H_cboffset = H_F0 + 32,
  H_maxblocksize,
  H_count
};
extern const std::array<FieldLayout, H_count> HEADR;

enum HxtraField : std::size_t { X_lcode, X_subset, X_bsex, X_filler, X_birthdate, X_xguid, X_count };
// HXTRA110 adds two words behind the common part; HXTRA (106/108) one word.
extern const std::array<FieldLayout, X_count + 2> HXTRA110;  // + chdoffset, summaryoffset
extern const std::array<FieldLayout, X_count + 1> HXTRA;     // + the further word
inline constexpr std::size_t X110_chdoffset = X_count;
inline constexpr std::size_t X110_summaryoffset = X_count + 1;
inline constexpr std::size_t X_further = X_count;

enum ChanField : std::size_t {
  C_typecode,
  C_channel,
  C_subset,
  C_datatype,
  C_ID,
  C_scalefactor,
  C_dboffset,
  C_count
};
extern const std::array<FieldLayout, C_count> CHANFMT;

enum DbField : std::size_t { D_length, D_typecode, D_datacode, D_timestamp, D_nextoffset, D_count };
extern const std::array<FieldLayout, D_count> DBFMT;

enum CbhField : std::size_t { CH_length, CH_next, CH_count };
extern const std::array<FieldLayout, CH_count> CBHDR;

enum CbeField : std::size_t { E_length, E_action, E_time, E_data, E_count };
extern const std::array<FieldLayout, E_count> CBENTRY;

// Decoded records. The main header keeps its bytes so that a rewrite changes
// only the fields it means to.
struct Headr {
  std::string filetype;
  std::uint16_t formatcode = 0;
  std::uint32_t datecode = 0;
  std::uint32_t timecode = 0;
  std::string clientcode;
  std::string clientname;
  std::uint32_t machineID = 0;
  std::uint16_t clockrate = 0;
  std::uint16_t numberofchannels = 0;
  std::string formatstring;
  std::array<std::uint32_t, 32> F{};
  std::uint32_t cboffset = 0;
  std::uint32_t maxblocksize = 0;
  std::array<std::uint8_t, kHeadrSize> bytes{};
};

struct Hxtra {
  std::uint8_t lcode = 0;
  std::uint8_t subset = 0;
  std::uint8_t bsex = 0;
  std::string filler;
  std::uint32_t birthdate = 0;
  std::string xguid;
  std::uint32_t chdoffset = 0;      // 110 only
  std::uint32_t summaryoffset = 0;  // 110 only
  std::uint32_t further = 0;        // 106/108 only
};

struct Chanfmt {
  std::uint8_t typecode = 0;
  std::uint8_t channel = 0;
  std::uint8_t subset = 0;
  std::uint8_t datatype = 0;
  std::uint32_t ID = 0;
  double scalefactor = 0.0;
  std::uint32_t dboffset = 0;
};

struct Dbfmt {
  std::uint32_t length = 0;
  std::uint8_t typecode = 0;
  std::uint8_t datacode = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t nextoffset = 0;
};

struct Cbhdr {
  std::uint32_t length = 0;
  std::uint32_t next = 0;
};

struct Cbentry {
  std::uint16_t length = 0;
  std::uint16_t action = 0;
  std::uint32_t time = 0;
  std::array<std::uint8_t, 8> data{};
};

// Decoders: nothing when the bytes are shorter than the record.
std::optional<Headr> decode_headr(ByteSpan b);
std::optional<Hxtra> decode_hxtra110(ByteSpan b);
std::optional<Hxtra> decode_hxtra(ByteSpan b);  // 56 or 60 bytes
std::optional<Chanfmt> decode_chanfmt(ByteSpan b);
std::optional<Dbfmt> decode_dbfmt(ByteSpan b);
std::optional<Cbhdr> decode_cbhdr(ByteSpan b);
std::optional<Cbentry> decode_cbentry(ByteSpan b);

// Encoders: the record's bytes (the main header from its kept bytes with
// every decoded field written over them).
Bytes encode_headr(const Headr& h);
Bytes encode_hxtra110(const Hxtra& x);
Bytes encode_hxtra(const Hxtra& x, std::size_t size);  // 24, 56 or 60 bytes
Bytes encode_chanfmt(const Chanfmt& c);
Bytes encode_dbfmt(const Dbfmt& d);
Bytes encode_cbhdr(const Cbhdr& c);
Bytes encode_cbentry(const Cbentry& e);

// One field of a record as a whole number, a real or a text (cut at its
// first zero byte). The record must hold the field.
std::int64_t field_number(ByteSpan rec, const FieldLayout& f);
double field_real(ByteSpan rec, const FieldLayout& f);
std::string field_text(ByteSpan rec, const FieldLayout& f);

}  // namespace talvo::raw
