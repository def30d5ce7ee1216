#pragma once
// The parsers of the block payloads. Each returns its result or fails with a
// short fault text; none writes a failure message of its own.
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "formats/sum/diag.h"
#include "formats/sum/records.h"
#include "platform/bytes.h"

namespace talvo::sum {

template <typename T>
struct Parsed {
  std::optional<T> value;
  std::string fault;  // why the parser failed
  explicit operator bool() const { return value.has_value(); }
};

// What the parsers need to know about the file being loaded; one per load.
struct ReadingContext {
  int version = 0;
  std::size_t block_header_size = 0;
  std::string format_letters;   // the cleaned fmtstring
  std::set<std::string> sites;  // distinct site names of the PERIOD records
};

Parsed<DataSeg> data_part(int width, platform::ByteSpan payload, int tstamp, const Diag& diag);
Parsed<EventSeg> thresh_part(int streams, platform::ByteSpan payload, int tstamp, const Diag& diag);
Parsed<EventSeg> freq_part(int streams, platform::ByteSpan payload, int tstamp, const Diag& diag);
Parsed<EventSeg> scale_part(int streams, platform::ByteSpan payload, int tstamp, const Diag& diag);

struct SiteAndMode {
  std::optional<EventSeg> site;  // only when a site is named
  EventSeg mode;
};
Parsed<SiteAndMode> site_part(int lowpass, platform::ByteSpan payload, int tstamp, const Diag& diag);
Parsed<EventSeg> mode_part(platform::ByteSpan payload, int tstamp, const Diag& diag);
Parsed<EventSeg> mark_part(platform::ByteSpan payload, int tstamp, const Diag& diag);

// Nothing (without failing) when the block's pernumber is above 128.
Parsed<std::optional<Per>> period_part(int streams, int lowpass, platform::ByteSpan payload, int tstamp,
                                       const Diag& diag, ReadingContext& context);

struct ZScore {
  std::optional<DataSeg> segment;  // nothing when every record is zero
  int kind = 0;
};
Parsed<ZScore> zscore_part(platform::ByteSpan payload, int tstamp, const Diag& diag, int version);
// Values per z-score record for a kind in a version.
int zscore_record_values(int kind, int version);

Parsed<MiscEntry> misc_part(platform::ByteSpan payload, int tstamp, const Diag& diag);

}  // namespace talvo::sum
