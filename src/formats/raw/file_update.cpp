#include "formats/raw/file_update.h"

#include <string>

#include "platform/replace_file.h"

namespace talvo::raw::detail {

bool write_whole_file(std::string_view suite_path, platform::ByteSpan bytes) {
  const std::string work = std::string(suite_path) + "." + std::to_string(platform::process_id()) + ".part";
  FilePtr f = open_file(work, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f.get()) == bytes.size();
  ok = close_file(f) && ok;
  if (ok) ok = static_cast<bool>(platform::replace_file(work, suite_path));
  if (!ok) platform::remove_file(work);
  return ok;
}

}  // namespace talvo::raw::detail
