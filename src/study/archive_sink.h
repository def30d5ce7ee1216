#pragma once
// Where libzip writes a new archive: a work file written through the
// platform's file layer (so every write, sync, close and the final move are
// steps the fault injector reaches), buffered, and moved to the archive's
// final name only once it is complete.
#include <zip.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "study/archive_tag.h"

namespace talvo::study {

// A write source for zip_open_from_source(..., ZIP_CREATE | ZIP_TRUNCATE):
// the archive is written to `work` (created or emptied when libzip begins
// writing) and, when libzip commits, synced, closed and given the name
// `final_name` without replacing any file there. When that name was taken
// meanwhile (another workstation on a shared folder may have seen it free
// when this archive reserved it), the archive takes the first of `later`
// that is free; `placed`, when given, receives the name it took. A failed
// or abandoned write
// leaves `work` (possibly partly written) for the caller to remove: it holds
// the caller's reservation of the name, also between attempts. The source
// owns its state; libzip frees it. Null (with `error` set) when it cannot be
// made.
zip_source_t* make_archive_sink(const std::filesystem::path& work, const std::filesystem::path& final_name,
                                zip_error_t* error, std::vector<std::filesystem::path> later = {},
                                std::filesystem::path* placed = nullptr,
                                std::optional<TagKey> tag = std::nullopt);

}  // namespace talvo::study
