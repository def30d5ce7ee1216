/*
 * Reads the main header of a RAW file and derives dates, recording length and single fields from
 * it, rewrites the client's code and name, and parses typed dates and times. read_headr reads at
 * the current position, so the file must stand at its start, and _rawlength carries on from where
 * read_headr stops. lookup rewinds by itself and can be called at any position. The date parsers
 * keep three outcomes apart: an error, no value, and a value.
 */
#include "formats/raw/header.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats/raw/chain_guard.h"
#include "formats/raw/diag.h"
#include "formats/raw/text_numbers.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"

namespace talvo::raw {

using detail::diag;

// status, when given, is set on success as well as on failure, so a caller can tell a short file
// from a read error.
std::optional<Headr> read_headr(RawFile& fd, ReadStatus* status) {
  std::array<std::uint8_t, kHeadrSize> buf{};
  ReadStatus s = fd.read(buf);
  if (status) *status = s;
  if (s != ReadStatus::ok) return std::nullopt;
  return decode_headr(buf);
}

// Longer input is fine; only the leading kHeadrSize bytes are decoded.
std::optional<Headr> headr_from_bytes(ByteSpan data) {
  if (data.size() < kHeadrSize) return std::nullopt;
  return decode_headr(data.first(kHeadrSize));
}

// timecode counts seconds since midnight, so 86400 is already out of range. 45296 prints as 12:34,
// its 56 seconds dropped.
std::optional<std::string> date_text(std::uint32_t datecode, std::uint32_t timecode) {
  auto d = platform::civil_date(datecode);
  if (!d || timecode >= 86400) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u", d->year, d->month, d->day, timecode / 3600,
                timecode % 3600 / 60);
  return std::string(buf);
}

std::optional<std::string> rawdate(std::string_view pathname, int why) {
  auto fd = RawFile::open(pathname);
  if (!fd) {
    if (why) diag("rawdate: cannot open ", pathname);
    return std::nullopt;
  }
  auto hd = read_headr(*fd);
  if (!hd) {
    if (why) diag("rawdate: header struct error on ", pathname);
    return std::nullopt;
  }
  if (!valid_format(hd->formatcode)) {
    if (why) diag("rawdate: format ", hd->formatcode, " not accepted on ", pathname);
    return std::nullopt;
  }
  auto text = date_text(hd->datecode, hd->timecode);
  if (!text) {
    if (why) diag("rawdate: date or time code out of range on ", pathname);
    return std::nullopt;
  }
  // adjust is true because the file stands right behind the main header. A length that cannot be
  // found shows as {err} inside the text and does not make the result empty.
  return *text + _rawlength(*fd, *hd, true, why);
}

// Gives the date without a length, since the data blocks are not part of the bytes it needs.
std::optional<std::string> rawdatefromstring(ByteSpan data, int why) {
  auto hd = headr_from_bytes(data);
  if (!hd) {
    if (why) diag("rawdatefromstring: fewer than 270 bytes");
    return std::nullopt;
  }
  if (!valid_format(hd->formatcode)) {
    if (why) diag("rawdatefromstring: format ", hd->formatcode, " not accepted");
    return std::nullopt;
  }
  return date_text(hd->datecode, hd->timecode);
}

std::optional<std::string> rawdatefromstring(std::string_view data, int why) {
  return rawdatefromstring(platform::as_bytes(data), why);
}

namespace {

// Rounds toward minus infinity where C++ division rounds toward zero: -13 gives -7, not -6.
std::int64_t floor_div2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Samples in the chain from `offset`: stops at a short block header, a
// length of 0, the end of the chain, or a block this scan has read before
// (in this chain or another one) or past its budget.
std::int64_t count_chain(RawFile& fd, std::uint32_t offset, detail::ChainGuard& guard) {
  std::int64_t count = 0;
  std::array<std::uint8_t, kDbfmtSize> buf{};
  // The guard is asked before the seek, so a chain that loops back ends here with the count
  // reached so far.
  while (guard.enter(offset, kDbfmtSize) == detail::ChainGuard::Entry::fresh) {
    fd.seek(offset);
    if (fd.read(buf) != ReadStatus::ok) break;
    Dbfmt b = *decode_dbfmt(buf);
    if (b.length == 0) break;
    // 14 bytes of each block length are not samples, so a block of 414 adds 200. The signed cast
    // keeps a length under 14 from wrapping; it lowers the count instead, length 1 by 7. rawinfofd
    // ends its walk at such a block.
    count += floor_div2(static_cast<std::int64_t>(b.length) - 14);
    if (b.nextoffset == 0) break;
    offset = b.nextoffset;
  }
  return count;
}

}  // namespace

// With adjust the file must stand right behind the main header, and format 110 then has its extra
// header skipped; without it the file must already stand at the first slot.
std::string _rawlength(RawFile& fd, const Headr& hd, bool adjust, int why) {
  if (adjust && hd.formatcode == 110) {
    // The position is compared with the size first, because the unsigned subtraction would wrap if
    // it lay past the end.
    if (fd.tell() > fd.size() || fd.size() - fd.tell() < kHxtra110Size) {
      if (why) diag("_rawlength: cannot skip the extra header");
      return "{err}";
    }
    fd.skip(kHxtra110Size);
  }
  const std::uint64_t first = fd.tell();
  std::int64_t longest = 0;
  std::array<std::uint8_t, kChanfmtSize> slot{};
  // Shared by the channels, so a block that two slots lead to is read and counted once only.
  detail::ChainGuard guard(fd.size());
  for (std::uint64_t k = 0; k < hd.numberofchannels; ++k) {
    fd.seek(first + kChanfmtSize * k);
    if (fd.read(slot) != ReadStatus::ok) {
      if (why) diag("_rawlength: cannot read the slot of channel ", k);
      return "{err}";
    }
    Chanfmt c = *decode_chanfmt(slot);
    // Channels without data, or with a datatype other than 0, do not take part in the longest
    // length.
    if (c.dboffset == 0 || c.datatype != 0) continue;
    longest = std::max(longest, count_chain(fd, c.dboffset, guard));
  }
  // Must come before the division below.
  if (hd.clockrate == 0) {
    if (why) diag("_rawlength: clock rate 0");
    return "{err}";
  }
  // Rounds up to whole seconds: 1001 samples at rate 100 give (1001 + 99) / 100 = 11.
  return length_text((longest + hd.clockrate - 1) / hd.clockrate);
}

// Minutes do not roll over into hours: 3725 seconds give " {62:05}" and 59 give " { 0:59}". The
// leading space sets it off from the date in rawdate.
std::string length_text(std::int64_t seconds) {
  char buf[48];
  std::snprintf(buf, sizeof buf, " {%2lld:%02lld}", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buf;
}

// ---- field lookup -------------------------------------------------------

namespace {

// The record a field is read from; extra110 marks a field that only the extra header of format 110
// has.
enum class Source { main, extra, slot, extra110 };
struct FieldCond {
  Source source;
  std::size_t index;  // into HEADR, the extra-header table or CHANFMT
};
// HEADERFIELDCOND: where each row of HEADERFIELDNAMES comes from.
constexpr std::array<FieldCond, 19> HEADERFIELDCOND = {{{Source::main, H_filetype},
                                                        {Source::main, H_formatcode},
                                                        {Source::main, H_datecode},
                                                        {Source::main, H_timecode},
                                                        {Source::main, H_clientcode},
                                                        {Source::main, H_clientname},
                                                        {Source::main, H_machineID},
                                                        {Source::main, H_clockrate},
                                                        {Source::main, H_numberofchannels},
                                                        {Source::main, H_formatstring},
                                                        {Source::extra, X_lcode},
                                                        {Source::extra, X_subset},
                                                        {Source::extra, X_bsex},
                                                        {Source::extra, X_filler},
                                                        {Source::extra, X_birthdate},
                                                        {Source::extra, X_xguid},
                                                        {Source::slot, C_typecode},
                                                        {Source::slot, C_ID},
                                                        {Source::extra110, X110_summaryoffset}}};

HeaderValue value_of(ByteSpan rec, const FieldLayout& f) {
  if (f.type == FieldType::text) return field_text(rec, f);
  return field_number(rec, f);
}

std::optional<HeaderValue> lookup(RawFile& fd, std::string_view shown, std::optional<std::int64_t> row,
                                  bool all, int prt) {
  fd.seek(0);
  auto hd = read_headr(fd);
  if (!hd) {
    if (prt) diag("header struct error");
    return std::nullopt;
  }
  if (!valid_format(hd->formatcode)) {
    if (prt) diag("format ", hd->formatcode, " not accepted");
    return std::nullopt;
  }
  // The list of names is given only after the header has passed its checks, so asking for it also
  // fails on a file of another kind.
  if (all) return std::vector<std::string>(HEADERFIELDNAMES.begin(), HEADERFIELDNAMES.end());
  // row is empty when the name was neither a known field nor a whole number; the bounds check then
  // protects the table lookup below.
  if (!row || *row < 0 || *row >= static_cast<std::int64_t>(HEADERFIELDCOND.size())) {
    if (prt) diag(shown, " not in list");
    return std::nullopt;
  }
  const FieldCond cond = HEADERFIELDCOND[static_cast<std::size_t>(*row)];
  // These bytes are already in memory, so main fields need no further read and work even if the
  // rest of the file is cut off.
  if (cond.source == Source::main) return value_of(hd->bytes, HEADR[cond.index]);

  const int version = hd->formatcode;
  if (cond.source == Source::extra110 && version != 110) {
    if (prt) diag(shown, " only in version 110 files");
    return std::nullopt;
  }
  // 104 files carry no extra header, and 106 files end theirs with birthdate.
  if (cond.source == Source::extra && (version == 104 || (version == 106 && cond.index == X_xguid))) {
    if (prt) diag(shown, " not in a version ", version, " header");
    return std::nullopt;
  }

  Bytes extra, slot;
  if (version == 110) {
    // Relies on read_headr having left the file right behind the main header, so this read must
    // come before the seek to the slots.
    if (fd.read(kHxtra110Size, extra) != ReadStatus::ok) {
      if (prt) diag("seek error to extras");
      return std::nullopt;
    }
    fd.seek(kSlotsOffset110);
    if (fd.read(kChanfmtSize, slot) != ReadStatus::ok) {
      if (prt) diag("error reading chds");
      return std::nullopt;
    }
    if (cond.source == Source::slot) return value_of(slot, CHANFMT[cond.index]);
    // The X_ indexes made for HXTRA serve here for HXTRA110 too, so the fields both tables share
    // must keep the same positions.
    return value_of(extra, HXTRA110[cond.index]);
  }
  // 104, 106, 108: the slots from 270; for 106 and 108 the extra header at 570.
  Bytes slots;
  fd.seek(kHeadrSize);
  // For 106 and 108 the whole slot table is read though only its first slot is used, so a file cut
  // off inside the table fails the lookup.
  const std::size_t slot_bytes = version == 104 ? kChanfmtSize : kSlotsOld * kChanfmtSize;
  if (fd.read(slot_bytes, slots) != ReadStatus::ok) {
    if (prt) diag("error reading chds");
    return std::nullopt;
  }
  if (cond.source == Source::slot) return value_of(ByteSpan(slots).first(kChanfmtSize), CHANFMT[cond.index]);
  fd.seek(kHxtraOffset);
  // The 24 bytes are enough for 106 because xguid was refused above; 104 does not get this far.
  if (fd.read(version == 106 ? 24 : kHxtraSize, extra) != ReadStatus::ok) {
    if (prt) diag("extra header struct error");
    return std::nullopt;
  }
  return value_of(extra, HXTRA[cond.index]);
}

}  // namespace

std::optional<HeaderValue> rawheaderfield(RawFile& fd, std::string_view fieldname, int prt) {
  // Tested before the name search, so ALL is a keyword and not a field.
  if (fieldname == "ALL") return lookup(fd, fieldname, std::nullopt, true, prt);
  // Names come first, then the text is tried as a row number: "7" reads row 7, the clock rate.
  auto it = std::find(HEADERFIELDNAMES.begin(), HEADERFIELDNAMES.end(), fieldname);
  std::optional<std::int64_t> row;
  if (it != HEADERFIELDNAMES.end())
    row = it - HEADERFIELDNAMES.begin();
  else
    row = detail::whole_number(fieldname);
  return lookup(fd, fieldname, row, false, prt);
}

std::optional<HeaderValue> rawheaderfield(RawFile& fd, std::int64_t row, int prt) {
  return lookup(fd, std::to_string(row), row, false, prt);
}

// ---- client rewrite -----------------------------------------------------

int writeheader(std::string_view filename, std::string_view id, std::string_view fullname,
                std::string_view /*proto*/) {
  // Opened for writing before anything is read, so a file that cannot be updated is reported
  // first. Nothing is written until the checks below have passed.
  auto out = platform::FileWriter::create(filename, platform::CreateMode::update);
  if (!out) return kWriteCannotOpen;
  auto in = platform::FileReader::open_suite(filename);
  if (!in) return kWriteCannotRead;
  std::array<std::uint8_t, kHeadrSize> buf{};
  // Tells a failing read from a file that is too short to hold a header.
  if (const ReadStatus got = in->read_at(0, buf); got != ReadStatus::ok)
    return got == ReadStatus::io_error ? kWriteCannotRead : kWriteShortHeader;
  Headr hd = *decode_headr(buf);
  if (hd.filetype != "RAWD") return kWriteNotRawd;
  if (!valid_format(hd.formatcode)) return kWriteBadVersion;
  // Starts from the bytes just read, so the fields other than the two set below go back unchanged.
  Bytes rec(buf.begin(), buf.end());
  platform::encode_field(rec, HEADR[H_clientcode], std::string(id));
  platform::encode_field(rec, HEADR[H_clientname], std::string(fullname));
  const bool written = static_cast<bool>(out->write(rec));
  // Done before the results are tested, so the file is closed even after a failed write, and a
  // failing close also counts as failure.
  const bool closed = static_cast<bool>(out->close());
  return written && closed ? kWriteOk : kWriteFailed;
}

// ---- texts and dates ----------------------------------------------------

std::string cstring(std::string_view s, std::size_t maxlen) {
  // With maxlen 0 the zero byte is sought in the first 999 characters only, and a text without one
  // there comes back whole. With maxlen 4, "abcdef" gives "abcd".
  const std::size_t window = std::min(s.size(), maxlen ? maxlen : std::size_t{999});
  const std::size_t p = s.substr(0, window).find('\0');
  if (p != std::string_view::npos) return std::string(s.substr(0, p));
  if (maxlen) return std::string(s.substr(0, maxlen));
  return std::string(s);
}

namespace {

// Expects month/day/year. A text without exactly three parts gives no value and no error; three
// parts that are not numbers or not a date give an error.
Parsed<std::optional<platform::CivilDate>> date_parts(std::string_view text) {
  Parsed<std::optional<platform::CivilDate>> r;
  auto parts = detail::split(text, '/');
  if (parts.size() != 3) return r;
  auto month = detail::whole_number(parts[0]);
  auto day = detail::whole_number(parts[1]);
  auto year = detail::whole_number(parts[2]);
  if (!month || !day || !year) {
    r.error = "not a whole number in date " + std::string(text);
    return r;
  }
  std::int64_t y = *year;
  // Short years are filled up with a century: 7 becomes 2007, 8 becomes 1908 and 85 becomes 1985.
  if (y < 1900) y += y < 8 ? 2000 : 1900;
  // The range checks stand before the casts, so no large number is narrowed into a plausible one.
  // They would let 2/30 through, which is why day_number is asked as well.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || y < 1 || y > 9999 ||
      !platform::day_number(static_cast<int>(y), static_cast<unsigned>(*month),
                            static_cast<unsigned>(*day))) {
    r.error = "no such date " + std::string(text);
    return r;
  }
  r.value =
      platform::CivilDate{static_cast<int>(y), static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
  return r;
}

// Takes only dates that date_parts has accepted, since it uses the day number without testing for
// its absence.
std::int64_t day_of(const platform::CivilDate& d) { return *platform::day_number(d.year, d.month, d.day); }

}  // namespace

Parsed<std::optional<platform::CivilDate>> _rawdb(std::optional<std::string_view> dob) {
  if (!dob) return {};
  return date_parts(*dob);
}

Parsed<std::int64_t> rawdateofbirth(std::optional<std::string_view> dob) {
  auto d = _rawdb(dob);
  if (!d.ok()) return {0, d.error};
  // A missing date gives 0 without an error, so the caller cannot tell it from day number 0.
  return {d.value ? day_of(*d.value) : 0, {}};
}

Parsed<double> rawageofclient(std::optional<std::string_view> dob, const platform::LocalTime& now) {
  auto d = _rawdb(dob);
  if (!d.ok()) return {0.0, d.error};
  if (!d.value) return {0.0, {}};
  auto today = platform::day_number(now.date.year, now.date.month, now.date.day);
  if (!today) return {0.0, "no such date today"};
  // The part of today that has passed, from 0 at midnight; noon gives 0.5.
  const double fraction = (now.hour * 3600.0 + now.minute * 60.0 + now.second) / 86400.0;
  // A birth 3652 days ago, asked about at noon, gives 3652.5 / 365.24, just over 10. A date of
  // birth in the future gives a negative age.
  return {(static_cast<double>(*today - day_of(*d.value)) + fraction) / 365.24, {}};
}

Parsed<double> rawageofclient(std::optional<std::string_view> dob) {
  return rawageofclient(dob, platform::local_now());
}

Parsed<std::optional<std::pair<std::int64_t, double>>> rawdatetime(std::optional<std::string_view> datetime) {
  Parsed<std::optional<std::pair<std::int64_t, double>>> r;
  if (!datetime) return r;
  const std::size_t space = datetime->find(' ');
  // Without a space the position is npos and substr yields the whole text.
  const std::string_view date = datetime->substr(0, space);
  auto d = date_parts(date);
  if (!d.ok()) {
    r.error = d.error;
    return r;
  }
  if (!d.value) return r;
  // Noon is the default, kept when there is no time or it has other than three parts: "1/2/2003
  // 10:30" gives 43200 seconds.
  std::int64_t hours = 12, minutes = 0;
  double seconds = 0.0;
  if (space != std::string_view::npos) {
    auto parts = detail::split(datetime->substr(space + 1), ':');
    if (parts.size() == 3) {
      auto h = detail::whole_number(parts[0]);
      auto m = detail::whole_number(parts[1]);
      auto s = detail::real_number(parts[2]);
      if (!h || !m || !s) {
        r.error = "not a number in time " + std::string(*datetime);
        return r;
      }
      // The negated test on the seconds also refuses NaN, which fails both comparisons.
      if (*h < 0 || *h > 23 || *m < 0 || *m > 59 || !(*s >= 0.0 && *s < 60.0)) {
        r.error = "no such time " + std::string(*datetime);
        return r;
      }
      hours = *h;
      minutes = *m;
      seconds = *s;
    }
  }
  // The day number paired with seconds since midnight: 10:30:15.5 gives 37815.5.
  r.value = std::pair{day_of(*d.value), static_cast<double>(hours * 3600 + minutes * 60) + seconds};
  return r;
}

}  // namespace talvo::raw
