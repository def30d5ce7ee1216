#pragma once
// The main header and extra header of a RAW file: recording date and length,
// field lookup, the client-field rewrite and the date-of-birth conversions.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formats/raw/layouts.h"
#include "formats/raw/raw_file.h"
#include "platform/calendar.h"

namespace talvo::raw {

// The header field names in row order.
inline constexpr std::array<std::string_view, 19> HEADERFIELDNAMES = {
    "FILETYPE",  "VERSION",        "DATECODE",     "TIMECODE", "CLIENTCODE",   "CLIENTNAME", "MACHINEID",
    "CLOCKRATE", "NUMBERCHANNELS", "FORMATSTRING", "LCODE",    "SUBSET",       "BSEX",       "FILLER",
    "JDOB",      "XGUID",          "DEVICETYPE",   "ID",       "SUMMARYOFFSET"};

// Reads and decodes the 270-byte main header at the file's position.
// `status` tells a short file from an input/output error.
std::optional<Headr> read_headr(RawFile& fd, ReadStatus* status = nullptr);
// The same from the first bytes of a file held in memory.
std::optional<Headr> headr_from_bytes(ByteSpan data);

// "YYYY-MM-DD HH:MM" of a day number and seconds after midnight; nothing
// when the codes name no date (day 1 to 3652059) or time (below 86400).
std::optional<std::string> date_text(std::uint32_t datecode, std::uint32_t timecode);
// The length of a recording as listings show it after the date: " {mm:ss}",
// the minutes at least two characters wide (" { 0:06}", " {125:00}").
std::string length_text(std::int64_t seconds);

// "YYYY-MM-DD HH:MM { m:ss}" of the file, or nothing.
std::optional<std::string> rawdate(std::string_view pathname, int why = 0);
// "YYYY-MM-DD HH:MM" from a file's bytes (the first 270 are looked at).
std::optional<std::string> rawdatefromstring(ByteSpan data, int why = 0);
std::optional<std::string> rawdatefromstring(std::string_view data, int why = 0);
// " { m:ss}" (or "{err}") of the file, whose position is behind the main
// header (`adjust` set) or at the first channel-header slot (not set).
std::string _rawlength(RawFile& fd, const Headr& hd, bool adjust, int why = 0);

// A header field: a whole number, a text, or (for "ALL") the list of names.
using HeaderValue = std::variant<std::int64_t, std::string, std::vector<std::string>>;
std::optional<HeaderValue> rawheaderfield(RawFile& fd, std::string_view fieldname, int prt = 0);
std::optional<HeaderValue> rawheaderfield(RawFile& fd, std::int64_t row, int prt = 0);

// Codes of writeheader.
enum WriteHeaderCode : int {
  kWriteOk = 0,
  kWriteCannotOpen = 1,
  kWriteCannotRead = 2,
  kWriteShortHeader = 3,
  kWriteNotRawd = 4,
  kWriteBadVersion = 5,
  kWriteFailed = 6,  // the header could not be written back
};
int writeheader(std::string_view filename, std::string_view id, std::string_view fullname,
                std::string_view proto = {});

// The text of a fixed field cut at its first zero byte (`maxlen` 0: look at
// the first 999 characters and keep a text without zero byte whole).
std::string cstring(std::string_view structstring, std::size_t maxlen = 0);

// Conversions of MM/DD/YYYY texts. `error` is set when a part is not a whole
// number or the parts name no date or time; the value is then meaningless.
template <typename T>
struct Parsed {
  T value{};
  std::string error;
  bool ok() const { return error.empty(); }
};
Parsed<std::optional<platform::CivilDate>> _rawdb(std::optional<std::string_view> dob);
Parsed<std::int64_t> rawdateofbirth(std::optional<std::string_view> dob);
Parsed<double> rawageofclient(std::optional<std::string_view> dob);
// The same age measured at a given local date and time.
Parsed<double> rawageofclient(std::optional<std::string_view> dob, const platform::LocalTime& now);
Parsed<std::optional<std::pair<std::int64_t, double>>> rawdatetime(std::optional<std::string_view> datetime);

}  // namespace talvo::raw
