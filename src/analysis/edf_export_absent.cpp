// The EDF+ writer of a build without EDFlib: every export fails as "not part
// of this build", so the programs say so and go on with what they can do.
#include "analysis/edf_export.h"

namespace talvo::analysis {

namespace {

EdfResult not_built() {
  EdfResult r;
  r.failure = EdfFailure::not_built;
  r.error = kEdfNotBuilt;
  return r;
}

}  // namespace

bool edf_export_built() { return false; }

EdfResult write_edf(const RawSession&, const std::filesystem::path&, const EdfOptions&) {
  return not_built();
}

EdfResult export_edf(const std::filesystem::path&, const std::filesystem::path&, const EdfOptions&) {
  return not_built();
}

}  // namespace talvo::analysis
