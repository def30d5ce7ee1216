#pragma once
// The clients kept in archive files: the list lines of the archive client
// choice, one per zip file of the archive folder that holds a client record.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/progress.h"

namespace talvo::clients {

// At most this much of a record member is read, whatever the archive says.
inline constexpr std::size_t kMaxArchiveRecord = 1 << 20;

// The record text of one archive: the first non-empty member named by the
// archive's base name, "/", and "client.", "CLIENT.", "client" or "CLIENT".
// Nothing when the file is no zip archive, has no such member, or the
// member is larger than kMaxArchiveRecord.
std::optional<std::string> archive_record_text(std::string_view zip_path);

// The lines "%-32s  %s" (code name, masked name) of the archives in the
// ARCHIVES folder of `edict`, sorted ignoring letter case. Archives without a
// readable record, without client.clientid or with a code name that is no
// safe folder name are left out. `busy` is open while the folder is read.
std::vector<std::string> ArchiveClientLines(Progress& busy, const Edict& edict);

}  // namespace talvo::clients
