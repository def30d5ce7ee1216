#pragma once
// Files this module writes, through the platform's file layer.
#include <string_view>

#include "platform/bytes.h"

namespace talvo::raw::detail {

// Writes a whole file through a work file beside it that then takes its
// place, so a failed write never leaves a half-written file under the name.
bool write_whole_file(std::string_view suite_path, platform::ByteSpan bytes);

}  // namespace talvo::raw::detail
