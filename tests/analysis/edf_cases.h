#pragma once
// Builder-made RAW recordings that the EDF+ export is checked on, by EDFlib's
// reader in the unit tests and by MNE-Python in a test of its own: the four
// versions, 2, 4 and 16 channels, a half-rate channel, the build-422p
// correction, events, DC values and sites (initial and changed later).
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "samples/raw_builder.h"

namespace talvo::testing {

struct EdfCase {
  std::string name;
  samples::RawFilePlan spec;
  std::vector<std::string> labels;
  // The annotations the EDF+ file must carry: onset in seconds, description.
  std::vector<std::pair<double, std::string>> annotations;
};

std::vector<EdfCase> edf_cases();
inline void PrintTo(const EdfCase& c, std::ostream* os) { *os << c.name; }

// A sample run that reaches both ends of the 16-bit range.
std::vector<std::int16_t> test_samples(std::size_t n, int seed);

}  // namespace talvo::testing
