#pragma once
// Control blocks of a RAW file: the entries, the events and initial sites
// read from them, the file summary and the full control listing.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/raw/layouts.h"
#include "formats/raw/raw_file.h"

namespace talvo::raw {

struct Action {
  unsigned grp = 0;   // bits 12 to 15
  unsigned act = 0;   // bits 4 to 11; for group 15 the event kind
  unsigned strm = 0;  // bits 0 to 3
  bool operator==(const Action&) const = default;
};
Action unpack_action(std::uint16_t ac);

extern const std::array<std::string_view, 16> cbGrp;
extern const std::array<std::string_view, 21> cbAct;
// The action's name as the control listing shows it ("y33" past the table).
std::string action_name(unsigned act);

inline constexpr unsigned kGroupDc = 0;
inline constexpr unsigned kGroupSite = 4;
inline constexpr unsigned kGroupEvent = 15;
inline constexpr unsigned kActDcValue = 6;
inline constexpr unsigned kEventSet = 0;
inline constexpr unsigned kEventUserm = 19;

struct DcValue {
  unsigned stream = 0;
  double value = 0.0;
  bool operator==(const DcValue&) const = default;
};

// One event: bare, with a text (kinds 0 and 19), or a DC value (kind 6).
struct Event {
  unsigned kind = 0;
  std::uint32_t time = 0;
  std::variant<std::monostate, std::string, DcValue> data;
  bool operator==(const Event&) const = default;
};

// Sites of streams 0 to 3 (empty when unset); count is one more than the
// highest of them that has a site, 0 when none has.
struct InitialSites {
  unsigned count = 0;
  std::array<std::string, 4> sites;
  bool operator==(const InitialSites&) const = default;
};

struct EventList {
  std::vector<Event> events;
  InitialSites sites;  // the record that always comes last
};

// The events of the control chain from `base`, or nothing when a block
// header, entry head or extension cannot be read.
std::optional<EventList> _raw_events(RawFile& fd, std::uint32_t base, int why = 0);

// The first text: the third field of the first event that has one.
using FirstText = std::variant<std::string, DcValue>;
struct CommonInfo {
  std::string sites;  // " C3-A1 C4-A2  " ...: each of four sites behind a space
  FirstText first;
};
std::optional<CommonInfo> _comn_info(RawFile& fd, const Headr& headr, int why = 0);

inline constexpr int kInfoFailed = 256;
struct FileSummary {
  std::int64_t length = 0;  // samples of the first channel
  std::uint16_t clockrate = 0;
  EventList events;
};
struct InfoResult {
  std::optional<FileSummary> summary;
  int code = 0;              // 0, or kInfoFailed
  bool cannot_open = false;  // rawinfo only: the file could not be opened
};
// The summary of a file positioned at its start.
InfoResult rawinfofd(RawFile& fd, int why = 0, bool close = false, std::string_view pathname = "unspecified");
InfoResult rawinfo(std::string_view pathname, int why = 0);

struct CbRecord {
  std::uint16_t length = 0;
  std::uint16_t action = 0;
  std::uint32_t time = 0;
  Bytes text;  // the 8 data bytes and the extension, not cut
  std::array<std::uint8_t, 8> data{};
};
struct CbListing {
  std::vector<CbRecord> entries;
  int code = 0;  // 0, or kInfoFailed
};
// Walks the control chain from `base`, handing each entry (its offset and
// record) to `entry` in chain order, as rawcb lists them, without keeping
// them: a chain of a million entries costs the memory of one. False when the
// chain is damaged (a block header or entry that cannot be read, blocks or
// entries that overlap); the entries before the damage have been handed
// over. With `why` above 1 it writes each block and entry, as rawcb does.
bool each_control_entry(RawFile& fd, std::uint32_t base,
                        const std::function<void(std::uint64_t at, CbRecord&& record)>& entry, int why = 0);

// The control listing of the file at `pathname`, or of `rawfd` when given
// (rewound first and left open). With `why` above 1 it writes each entry.
CbListing rawcb(std::string_view pathname, int why = 0, RawFile* rawfd = nullptr);

}  // namespace talvo::raw
