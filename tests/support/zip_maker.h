#pragma once
// Writes small zip archives for tests.
#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/zip_open.h"

namespace talvo::testing {

// Members as (name, content); true when the archive was written.
inline bool make_zip(const std::filesystem::path& host,
                     const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* z = platform::open_zip(host, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, content] : members) {
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      if (src) zip_source_free(src);
      zip_discard(z);
      return false;
    }
  }
  if (zip_close(z) == 0) return true;
  zip_discard(z);
  return false;
}

}  // namespace talvo::testing
