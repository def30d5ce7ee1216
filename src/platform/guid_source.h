#pragma once
#include <string>

namespace talvo::platform {

// A new random GUID in braced upper-case form, e.g.
// "{0123ABCD-4567-89EF-0123-456789ABCDEF}".
std::string new_guid_braced();

}  // namespace talvo::platform
