#pragma once
// Partial copies of RAW files for the study data pool.
#include <cstdint>
#include <optional>
#include <string_view>

namespace talvo::raw {

enum PartialCode : int {
  kPartialOk = 0,
  kPartialCannotOpen = 1,
  kPartialCannotRead = 2,
  kPartialShortHeader = 3,
  kPartialNotRawd = 4,
  kPartialBadVersion = 5,
  kPartialCannotWrite = 6,  // the copy could not be written; nothing is left at newpath
  kPartialBadRange = 7,     // end before start, or only one of them given
  kPartialShortBlock = 10,  // a channel's first block header lies past the end
  kPartialZeroBlock = 11,   // a channel's first block has length 0
  kPartialRangeCut = 12,    // the range reached past a channel's first block and was cut to it
};

// Copies `oldpath` to `newpath` with the client fields of the data pool and,
// when a sample range is given, every channel starting at `start_sample`.
// Codes 1 to 7 leave `newpath` untouched; 10 to 12 are reported after the
// copy was written (the last one met wins).
int MakeRawPartial(std::string_view newpath, std::string_view oldpath,
                   std::optional<std::int64_t> start_sample = std::nullopt,
                   std::optional<std::int64_t> end_sample = std::nullopt);

inline constexpr std::string_view kDataPoolCode = "STDYDATAPOOL";

}  // namespace talvo::raw
