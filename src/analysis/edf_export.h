#pragma once
// RAW recording → EDF+ file, written through EDFlib. One signal per readable
// channel in slot order, the control blocks' events and site changes as
// annotations. The file is written under a work name and moved into place
// only when complete; a refused recording leaves no file behind.
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/edf_layout.h"
#include "analysis/raw_session.h"

namespace talvo::analysis {

struct EdfOptions {
  // Put the client's name and birth date from the RAW header into the EDF
  // header (clinical use); by default both are "X", the study being blinded.
  bool identify = false;
  // Replace an existing output file; otherwise an existing one is an error.
  bool replace = true;
};

// not_built: this build has no EDF+ writer (it was made without EDFlib).
enum class EdfFailure { none, cannot_open, refused, cannot_write, not_built };

struct EdfResult {
  bool ok = false;
  EdfFailure failure = EdfFailure::none;
  std::string error;                  // why no file was written
  std::vector<std::string> warnings;  // what the file leaves out or bends
  std::size_t signals = 0;
  std::size_t annotations = 0;
};

// Whether this build writes EDF+ files. Without EDFlib (the Windows build
// when its source could not be had) export_edf and write_edf fail with
// EdfFailure::not_built and kEdfNotBuilt as their text; the SUM tables and
// everything else work as usual.
bool edf_export_built();
inline constexpr const char* kEdfNotBuilt = "EDF+ export is not part of this build";

EdfResult export_edf(const std::filesystem::path& raw, const std::filesystem::path& out,
                     const EdfOptions& options = {});
// The same from a session already read.
EdfResult write_edf(const RawSession& session, const std::filesystem::path& out,
                    const EdfOptions& options = {});

}  // namespace talvo::analysis
