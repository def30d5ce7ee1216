#pragma once
// The session rows of a client folder (or of a zip archive of one): one group
// per folder, a header row followed by a row per RAW and SUM file, labelled
// with the recording's date and time as stored inside the file.
#include <optional>
#include <string_view>

#include "sessions/session_row.h"

namespace talvo::sessions {

// Lists the folders of `clientpath`, or only the one named `protocol`
// (ignoring letter case). Files that cannot be dated are left out, or listed
// as "BAD     " rows with `allowbad`. `exclusion` "RAW" or "SUM" (exactly)
// leaves out that kind of file.
RowList RawSumFilelist(std::string_view clientpath, std::optional<std::string_view> protocol = std::nullopt,
                       bool allowbad = false, std::optional<std::string_view> exclusion = std::nullopt);

// The bytes of an entry that the date readers look at.
inline constexpr std::size_t kRawDateBytes = 270;
inline constexpr std::size_t kSumDateBytes = 292;

// Lists the RAW and SUM entries of a zip archive, grouped by their first name
// part after the names' common beginning is cut off. Only the first bytes of
// an entry are read. Empty when the archive cannot be opened.
RowList ArchiveRawSumFilelist(std::string_view arcfile);

}  // namespace talvo::sessions
