#pragma once
#include <string>

#include "platform/bytes.h"

namespace talvo::sum {

// The value of a fixed-width text field: empty when the first byte is above
// 127; otherwise every NUL becomes a blank and surrounding white space goes.
std::string nonull(platform::ByteSpan field);
std::string nonull(std::string_view field);

}  // namespace talvo::sum
