/*
 * Translates each record of a RAW file between its packed bytes and a plain struct, using one
 * table of named offsets per record for both directions. Decoders first compare the input length
 * with the record size and return nothing when it is too short; after that they fetch the fields
 * one at a time by enum index. Encoders start from a zeroed record, except for the main header,
 * which starts from the bytes kept at decoding. Field contents are not judged here, so a caller
 * has to test the format code itself.
 */
#include "formats/raw/layouts.h"

#include <variant>

namespace talvo::raw {

namespace {
using T = FieldType;

// Entry i names the table row H_F0 + i, so the order here must follow the slot numbers.
constexpr std::array<std::string_view, 32> kFNames = {"F0",  "F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",
                                                      "F8",  "F9",  "F10", "F11", "F12", "F13", "F14", "F15",
                                                      "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23",
                                                      "F24", "F25", "F26", "F27", "F28", "F29", "F30", "F31"};

// Rows are assigned by enum index, so their order in this function does not matter, but an index
// without a row would stay an empty layout. The fields lie without gaps: clientcode starts at 14
// and is 32 wide, which puts clientname at 46.
std::array<FieldLayout, H_count> make_headr() {
  std::array<FieldLayout, H_count> t{};
  t[H_filetype] = {"filetype", 0, T::text, 4};
  t[H_formatcode] = {"formatcode", 4, T::u16};
  t[H_datecode] = {"datecode", 6, T::u32};
  t[H_timecode] = {"timecode", 10, T::u32};
  t[H_clientcode] = {"clientcode", 14, T::text, 32};
  t[H_clientname] = {"clientname", 46, T::text, 64};
  t[H_machineID] = {"machineID", 110, T::u32};
  t[H_clockrate] = {"clockrate", 114, T::u16};
  t[H_numberofchannels] = {"numberofchannels", 116, T::u16};
  t[H_formatstring] = {"formatstring", 118, T::text, 16};
  // The 32 words fill bytes 134 to 261: F0 is at 134, F31 at 134 + 4 * 31 = 258, and cboffset
  // follows at 262.
  for (std::size_t i = 0; i < 32; ++i) t[H_F0 + i] = {kFNames[i], 134 + 4 * i, T::u32};
  t[H_cboffset] = {"cboffset", 262, T::u32};
  t[H_maxblocksize] = {"maxblocksize", 266, T::u32};
  return t;
}

// Brings a decoded value to a whole number. A real loses its fraction towards zero (2.9 gives 2,
// -2.9 gives -2), and a text gives 0.
std::int64_t as_int(const platform::FieldValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

// True when the last byte of every field lies inside b. For HXTRA110 the deciding row is
// summaryoffset: 60 + 4 = 64, so 63 bytes fail and 64 pass.
template <std::size_t N>
bool fits(ByteSpan b, const std::array<FieldLayout, N>& t) {
  for (const auto& f : t)
    if (f.offset + platform::field_size(f) > b.size()) return false;
  return true;
}

// Writes field i of table t into rec. Encoders pass whole numbers widened to int64_t, the type
// as_int looks for, so a 32-bit value above 2147483647 stays positive. The index is not checked
// against N.
template <std::size_t N>
void put(Bytes& rec, const std::array<FieldLayout, N>& t, std::size_t i, platform::FieldValue v) {
  platform::encode_field(rec, t[i], v);
}

// Reads the fields up to birthdate, which both extra-header tables hold at the same indices. It
// takes a pointer because the tables differ in length (8 and 7 rows). Callers check the size of b
// first and read xguid and the trailing words themselves.
void decode_common(ByteSpan b, const FieldLayout* t, Hxtra& x) {
  x.lcode = static_cast<std::uint8_t>(field_number(b, t[X_lcode]));
  x.subset = static_cast<std::uint8_t>(field_number(b, t[X_subset]));
  x.bsex = static_cast<std::uint8_t>(field_number(b, t[X_bsex]));
  x.filler = field_text(b, t[X_filler]);
  x.birthdate = static_cast<std::uint32_t>(field_number(b, t[X_birthdate]));
}

// Counterpart of decode_common that also writes xguid. The fields up to birthdate end at byte 24,
// the smallest record an encoder builds with it.
template <std::size_t N>
void encode_common(Bytes& rec, const std::array<FieldLayout, N>& t, const Hxtra& x) {
  put(rec, t, X_lcode, std::int64_t{x.lcode});
  put(rec, t, X_subset, std::int64_t{x.subset});
  put(rec, t, X_bsex, std::int64_t{x.bsex});
  put(rec, t, X_filler, x.filler);
  put(rec, t, X_birthdate, std::int64_t{x.birthdate});
  put(rec, t, X_xguid, x.xguid);  // left out when the record is shorter
}
}  // namespace

// make_headr is not constexpr, so this table may be filled only at program start; static
// initialisers in other source files must not count on it being ready.
const std::array<FieldLayout, H_count> HEADR = make_headr();

// Offsets within the record; HXTRA (106, 108) has the layout of HXTRA110's
// first 56 bytes.
const std::array<FieldLayout, X_count + 2> HXTRA110 = {{{"lcode", 0, T::u8},
                                                        {"subset", 1, T::u8},
                                                        {"bsex", 2, T::u8},
                                                        {"filler", 3, T::text, 17},
                                                        {"birthdate", 20, T::u32},
                                                        {"xguid", 24, T::text, 32},
                                                        {"chdoffset", 56, T::u32},
                                                        {"summaryoffset", 60, T::u32}}};

// The first six rows must stay equal to those of HXTRA110, since decode_common and encode_common
// use the same indices for both. Only the row behind xguid differs: here index X_count is the
// further word, there it is chdoffset.
const std::array<FieldLayout, X_count + 1> HXTRA = {{{"lcode", 0, T::u8},
                                                     {"subset", 1, T::u8},
                                                     {"bsex", 2, T::u8},
                                                     {"filler", 3, T::text, 17},
                                                     {"birthdate", 20, T::u32},
                                                     {"xguid", 24, T::text, 32},
                                                     {"further", 56, T::u32}}};

// The eight bytes of scalefactor end at 16, where dboffset starts; its four bytes complete the 20
// of kChanfmtSize.
const std::array<FieldLayout, C_count> CHANFMT = {{{"typecode", 0, T::u8},
                                                   {"channel", 1, T::u8},
                                                   {"subset", 2, T::u8},
                                                   {"datatype", 3, T::u8},
                                                   {"ID", 4, T::u32},
                                                   {"scalefactor", 8, T::f64},
                                                   {"dboffset", 16, T::u32}}};

// The record is packed: timestamp starts at byte 6, directly behind two single bytes, and
// nextoffset ends at 14. A Dbfmt in memory is usually padded, so it can't be copied over these
// bytes as a whole.
const std::array<FieldLayout, D_count> DBFMT = {{{"length", 0, T::u32},
                                                 {"typecode", 4, T::u8},
                                                 {"datacode", 5, T::u8},
                                                 {"timestamp", 6, T::u32},
                                                 {"nextoffset", 10, T::u32}}};

const std::array<FieldLayout, CH_count> CBHDR = {{{"length", 0, T::u32}, {"next", 4, T::u32}}};

// The data row supplies only place and width; the entry's coders copy its bytes directly instead
// of treating them as text.
const std::array<FieldLayout, E_count> CBENTRY = {
    {{"length", 0, T::u16}, {"action", 2, T::u16}, {"time", 4, T::u32}, {"data", 8, T::text, 8}}};

// Gives 0 when no value can be decoded, so a caller can't tell an absent field from a stored 0.
// decode_hxtra uses this for its optional last word.
std::int64_t field_number(ByteSpan rec, const FieldLayout& f) {
  auto v = platform::decode_field(rec, f);
  return v ? as_int(*v) : 0;
}

// Keeps the fraction that field_number would drop, and also accepts whole-number fields by
// converting them.
double field_real(ByteSpan rec, const FieldLayout& f) {
  auto v = platform::decode_field(rec, f);
  if (!v) return 0.0;
  if (const auto* d = std::get_if<double>(&*v)) return *d;
  return static_cast<double>(as_int(*v));
}

// An empty result can mean an empty field, a field that could not be decoded or one that is not a
// text.
std::string field_text(ByteSpan rec, const FieldLayout& f) {
  auto v = platform::decode_field(rec, f);
  if (!v) return {};
  if (const auto* s = std::get_if<std::string>(&*v)) return *s;
  return {};
}

// Input longer than 270 bytes is accepted and the rest ignored. Neither filetype nor formatcode is
// checked, so a result only says that there were enough bytes.
std::optional<Headr> decode_headr(ByteSpan b) {
  if (b.size() < kHeadrSize) return std::nullopt;
  const auto& t = HEADR;
  Headr h;
  // The untouched copy is what encode_headr later writes over; without it, bytes behind a text's
  // first zero byte would be lost in a rewrite.
  std::copy_n(b.begin(), kHeadrSize, h.bytes.begin());
  h.filetype = field_text(b, t[H_filetype]);
  h.formatcode = static_cast<std::uint16_t>(field_number(b, t[H_formatcode]));
  h.datecode = static_cast<std::uint32_t>(field_number(b, t[H_datecode]));
  h.timecode = static_cast<std::uint32_t>(field_number(b, t[H_timecode]));
  h.clientcode = field_text(b, t[H_clientcode]);
  h.clientname = field_text(b, t[H_clientname]);
  h.machineID = static_cast<std::uint32_t>(field_number(b, t[H_machineID]));
  h.clockrate = static_cast<std::uint16_t>(field_number(b, t[H_clockrate]));
  h.numberofchannels = static_cast<std::uint16_t>(field_number(b, t[H_numberofchannels]));
  h.formatstring = field_text(b, t[H_formatstring]);
  for (std::size_t i = 0; i < 32; ++i) h.F[i] = static_cast<std::uint32_t>(field_number(b, t[H_F0 + i]));
  h.cboffset = static_cast<std::uint32_t>(field_number(b, t[H_cboffset]));
  h.maxblocksize = static_cast<std::uint32_t>(field_number(b, t[H_maxblocksize]));
  return h;
}

// Number fields are written unconditionally, texts only on a difference. A Headr built by hand
// instead of decoded starts from its zeroed bytes member, so everything not set comes out as zero.
Bytes encode_headr(const Headr& h) {
  Bytes rec(h.bytes.begin(), h.bytes.end());
  const auto& t = HEADR;
  // Texts are written only when they changed, so bytes behind a field's
  // first zero byte stay as they were.
  auto text = [&](std::size_t i, const std::string& s) {
    if (field_text(rec, t[i]) != s) put(rec, t, i, s);
  };
  text(H_filetype, h.filetype);
  put(rec, t, H_formatcode, std::int64_t{h.formatcode});
  put(rec, t, H_datecode, std::int64_t{h.datecode});
  put(rec, t, H_timecode, std::int64_t{h.timecode});
  text(H_clientcode, h.clientcode);
  text(H_clientname, h.clientname);
  put(rec, t, H_machineID, std::int64_t{h.machineID});
  put(rec, t, H_clockrate, std::int64_t{h.clockrate});
  put(rec, t, H_numberofchannels, std::int64_t{h.numberofchannels});
  text(H_formatstring, h.formatstring);
  for (std::size_t i = 0; i < 32; ++i) put(rec, t, H_F0 + i, std::int64_t{h.F[i]});
  put(rec, t, H_cboffset, std::int64_t{h.cboffset});
  put(rec, t, H_maxblocksize, std::int64_t{h.maxblocksize});
  return rec;
}

// Needs the full 64 bytes, unlike decode_hxtra, whose last word may be missing. The further member
// keeps its 0.
std::optional<Hxtra> decode_hxtra110(ByteSpan b) {
  if (!fits(b, HXTRA110)) return std::nullopt;
  Hxtra x;
  decode_common(b, HXTRA110.data(), x);
  x.xguid = field_text(b, HXTRA110[X_xguid]);
  x.chdoffset = static_cast<std::uint32_t>(field_number(b, HXTRA110[X110_chdoffset]));
  x.summaryoffset = static_cast<std::uint32_t>(field_number(b, HXTRA110[X110_summaryoffset]));
  return x;
}

// The minimum of 56 is the end of xguid (24 + 32). A 24-byte record must therefore be padded with
// zeros by the caller before it can be decoded; it then yields an empty xguid and a further word
// of 0.
std::optional<Hxtra> decode_hxtra(ByteSpan b) {
  if (b.size() < 56) return std::nullopt;
  Hxtra x;
  decode_common(b, HXTRA.data(), x);
  x.xguid = field_text(b, HXTRA[X_xguid]);
  x.further = static_cast<std::uint32_t>(field_number(b, HXTRA[X_further]));  // 0 when absent
  return x;
}

// The further member has no place in this layout and is not written.
Bytes encode_hxtra110(const Hxtra& x) {
  Bytes rec(kHxtra110Size, 0);
  encode_common(rec, HXTRA110, x);
  put(rec, HXTRA110, X110_chdoffset, std::int64_t{x.chdoffset});
  put(rec, HXTRA110, X110_summaryoffset, std::int64_t{x.summaryoffset});
  return rec;
}

// The size chooses how much of the tail is kept: 24 ends behind birthdate, 56 behind xguid, and 60
// has room for the further word too. No size is checked here.
Bytes encode_hxtra(const Hxtra& x, std::size_t size) {
  Bytes rec(size, 0);
  encode_common(rec, HXTRA, x);
  put(rec, HXTRA, X_further, std::int64_t{x.further});
  return rec;
}

// Only the first 20 bytes are used, so a longer span may be passed.
std::optional<Chanfmt> decode_chanfmt(ByteSpan b) {
  if (b.size() < kChanfmtSize) return std::nullopt;
  const auto& t = CHANFMT;
  Chanfmt c;
  c.typecode = static_cast<std::uint8_t>(field_number(b, t[C_typecode]));
  c.channel = static_cast<std::uint8_t>(field_number(b, t[C_channel]));
  c.subset = static_cast<std::uint8_t>(field_number(b, t[C_subset]));
  c.datatype = static_cast<std::uint8_t>(field_number(b, t[C_datatype]));
  c.ID = static_cast<std::uint32_t>(field_number(b, t[C_ID]));
  // Must go through field_real: field_number would turn a factor of 0.5 into 0.
  c.scalefactor = field_real(b, t[C_scalefactor]);
  c.dboffset = static_cast<std::uint32_t>(field_number(b, t[C_dboffset]));
  return c;
}

Bytes encode_chanfmt(const Chanfmt& c) {
  Bytes rec(kChanfmtSize, 0);
  const auto& t = CHANFMT;
  put(rec, t, C_typecode, std::int64_t{c.typecode});
  put(rec, t, C_channel, std::int64_t{c.channel});
  put(rec, t, C_subset, std::int64_t{c.subset});
  put(rec, t, C_datatype, std::int64_t{c.datatype});
  put(rec, t, C_ID, std::int64_t{c.ID});
  // Passed as a double, not widened to int64_t like its neighbours, so that the fraction reaches
  // the record.
  put(rec, t, C_scalefactor, c.scalefactor);
  put(rec, t, C_dboffset, std::int64_t{c.dboffset});
  return rec;
}

// Covers only the 14 bytes of the header itself; length and nextoffset are returned as stored,
// without a check against the file.
std::optional<Dbfmt> decode_dbfmt(ByteSpan b) {
  if (b.size() < kDbfmtSize) return std::nullopt;
  const auto& t = DBFMT;
  Dbfmt d;
  d.length = static_cast<std::uint32_t>(field_number(b, t[D_length]));
  d.typecode = static_cast<std::uint8_t>(field_number(b, t[D_typecode]));
  d.datacode = static_cast<std::uint8_t>(field_number(b, t[D_datacode]));
  d.timestamp = static_cast<std::uint32_t>(field_number(b, t[D_timestamp]));
  d.nextoffset = static_cast<std::uint32_t>(field_number(b, t[D_nextoffset]));
  return d;
}

Bytes encode_dbfmt(const Dbfmt& d) {
  Bytes rec(kDbfmtSize, 0);
  const auto& t = DBFMT;
  put(rec, t, D_length, std::int64_t{d.length});
  put(rec, t, D_typecode, std::int64_t{d.typecode});
  put(rec, t, D_datacode, std::int64_t{d.datacode});
  put(rec, t, D_timestamp, std::int64_t{d.timestamp});
  put(rec, t, D_nextoffset, std::int64_t{d.nextoffset});
  return rec;
}

std::optional<Cbhdr> decode_cbhdr(ByteSpan b) {
  if (b.size() < kCbhdrSize) return std::nullopt;
  // The values are matched to the members by position, so the order of length and next in Cbhdr
  // must not change without changing this line.
  return Cbhdr{static_cast<std::uint32_t>(field_number(b, CBHDR[CH_length])),
               static_cast<std::uint32_t>(field_number(b, CBHDR[CH_next]))};
}

Bytes encode_cbhdr(const Cbhdr& c) {
  Bytes rec(kCbhdrSize, 0);
  put(rec, CBHDR, CH_length, std::int64_t{c.length});
  put(rec, CBHDR, CH_next, std::int64_t{c.next});
  return rec;
}

// The size check also covers the data field, which ends at 8 + 8 = 16, so the subspan below stays
// inside b.
std::optional<Cbentry> decode_cbentry(ByteSpan b) {
  if (b.size() < kCbentrySize) return std::nullopt;
  const auto& t = CBENTRY;
  Cbentry e;
  e.length = static_cast<std::uint16_t>(field_number(b, t[E_length]));
  e.action = static_cast<std::uint16_t>(field_number(b, t[E_action]));
  e.time = static_cast<std::uint32_t>(field_number(b, t[E_time]));
  // The data field is kept as bytes: a text or a real, by the entry's kind.
  auto data = b.subspan(t[E_data].offset, t[E_data].width);
  // field_text would stop at the first zero byte, which may well occur inside a real; all eight
  // bytes are needed.
  std::copy(data.begin(), data.end(), e.data.begin());
  return e;
}

Bytes encode_cbentry(const Cbentry& e) {
  Bytes rec(kCbentrySize, 0);
  const auto& t = CBENTRY;
  put(rec, t, E_length, std::int64_t{e.length});
  put(rec, t, E_action, std::int64_t{e.action});
  put(rec, t, E_time, std::int64_t{e.time});
  // Copies the eight bytes unchanged, zeros included, so decoding the result gives the same data
  // again.
  std::copy(e.data.begin(), e.data.end(), rec.begin() + static_cast<std::ptrdiff_t>(t[E_data].offset));
  return rec;
}

}  // namespace talvo::raw
