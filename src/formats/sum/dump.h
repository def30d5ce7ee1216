#pragma once
// The text dump of a loaded session that the talvo-sum command writes.
#include <ostream>
#include <string>

#include "formats/sum/sum_file.h"

namespace talvo::sum {

// "  (3) 2:05 ===> 125" for the third event at second 125.
std::string event_line_start(int number, int start);

// Writes the period list, the periods, the events and the segment counts.
void dump_sum_file(const SumFile& f, std::ostream& out);

}  // namespace talvo::sum
