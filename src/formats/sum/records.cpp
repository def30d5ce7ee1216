/*
 * Gives an event the NAMES text of its type code as it is built; a code outside the table, such as
 * SUM_MISC, yields an empty name.
 */
#include "formats/sum/records.h"

namespace talvo::sum {

std::string_view type_name(int code) {
  if (code < 0 || code >= static_cast<int>(NAMES.size())) return {};
  return NAMES[static_cast<std::size_t>(code)];
}

EventSeg::EventSeg(int type_code, int start_second)
    : start(start_second), type(type_code), type_name(sum::type_name(type_code)) {}

}  // namespace talvo::sum
