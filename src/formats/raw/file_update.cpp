/*
 * Passes the bytes and the converted path to the platform's place_file and reduces its result to a
 * bool.
 */
#include "formats/raw/file_update.h"

#include "platform/file_set.h"
#include "platform/paths.h"

namespace talvo::raw::detail {

bool write_whole_file(std::string_view suite_path, platform::ByteSpan bytes) {
  return static_cast<bool>(platform::place_file(
      {platform::host_path(suite_path), platform::bytes_fill(bytes), std::string(suite_path)}));
}

}  // namespace talvo::raw::detail
