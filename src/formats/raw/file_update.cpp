#include "formats/raw/file_update.h"

#include <ostream>
#include <string>

#include "platform/file_writer.h"
#include "platform/work_names.h"

namespace talvo::raw::detail {

bool write_whole_file(std::string_view suite_path, platform::ByteSpan bytes) {
  const std::string work = std::string(suite_path) + "." + std::to_string(platform::process_id()) + ".part";
  return static_cast<bool>(platform::write_replacing(suite_path, work, [&](std::ostream& out) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }));
}

}  // namespace talvo::raw::detail
