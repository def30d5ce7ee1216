#pragma once
// Opens zip archives by host path. libzip takes a file name as UTF-8 on
// Windows, while the suite's names become wide names through the ANSI code
// page there (host_names.h): a name holding a byte above 127 would name
// another file. The archive is opened by its wide name instead.
#include <zip.h>

#include <filesystem>

namespace talvo::platform {

// As zip_open() (same flags; `error` gets the ZIP_ER_ code on a failure).
zip_t* open_zip(const std::filesystem::path& host, int flags, int* error);

}  // namespace talvo::platform
