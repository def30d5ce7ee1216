#pragma once
// Builder-made RAW recordings that the EDF+ export is checked on, by EDFlib's
// reader in the unit tests and by MNE-Python in a test of its own: the four
// versions, 2, 4 and 16 channels, a half-rate channel, the build-422p
// correction, events, DC values and sites (initial and changed later).
#include <functional>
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
  // What happens to the file's bytes after they are laid out (damaged cases).
  std::function<void(samples::RawImage&)> damage = {};
  // Samples each channel keeps, when fewer than the plan's (a file cut short).
  std::vector<std::size_t> kept = {};
  // How far a reader's values may lie from the samples' values, in steps.
  double tolerance = 1.0;
  // The start the header must give (ISO 8601), its patient code, and the
  // recording field's text behind the equipment (not checked when empty).
  std::string start = "2014-06-15T12:00:00";
  std::string patient_code = "demo";
  std::string recording_additional = "";
  bool edflib_reads = true;  // EDFlib's reader opens the file
  // Parts of the warnings the export must give (none when empty).
  std::vector<std::string> warnings = {};
  // The file as the case writes it.
  samples::RawImage image() const;
};

// Recordings the export carries whole, every version and layout.
std::vector<EdfCase> edf_cases();
// Recordings that test the export's limits: damaged files (cut short, a
// control chain leading out of the file), long and many annotations, dates
// after 2084, scale factors whose range needs rounding, blank texts.
std::vector<EdfCase> edf_limit_cases();
inline void PrintTo(const EdfCase& c, std::ostream* os) { *os << c.name; }

// A sample run that reaches both ends of the 16-bit range.
std::vector<std::int16_t> test_samples(std::size_t n, int seed);

}  // namespace talvo::testing
