/*
 * Takes a random GUID from the system's own generator and writes it out as text, with the same
 * layout on either platform.
 */
#include "platform/guid_source.h"

#ifdef _WIN32
#include <objbase.h>

#include <cstdio>
#else
#include <uuid/uuid.h>
#endif

namespace talvo::platform {

std::string new_guid_braced() {
#ifdef _WIN32
  GUID g{};
  CoCreateGuid(&g);
  // Room for 39 bytes: 32 digits, 4 hyphens, 2 braces and the final zero.
  char text[40];
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
#else
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_upper(u, text);
  return std::string("{") + text + "}";
#endif
}

}  // namespace talvo::platform
