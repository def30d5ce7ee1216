#pragma once
// RAW recording → EDF+ file, written through EDFlib. One signal per readable
// channel in slot order, the control blocks' events and site changes as
// annotations. The file is written under a work name and moved into place
// only when complete; a refused recording leaves no file behind.
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/raw_session.h"

namespace talvo::analysis {

struct EdfOptions {
  // Put the client's name and birth date from the RAW header into the EDF
  // header (clinical use); by default both are "X", the study being blinded.
  bool identify = false;
  // Replace an existing output file; otherwise an existing one is an error.
  bool replace = true;
};

enum class EdfFailure { none, cannot_open, refused, cannot_write };

struct EdfResult {
  bool ok = false;
  EdfFailure failure = EdfFailure::none;
  std::string error;                  // why no file was written
  std::vector<std::string> warnings;  // what the file leaves out or bends
  std::size_t signals = 0;
  std::size_t annotations = 0;
};

EdfResult export_edf(const std::filesystem::path& raw, const std::filesystem::path& out,
                     const EdfOptions& options = {});
// The same from a session already read.
EdfResult write_edf(const RawSession& session, const std::filesystem::path& out,
                    const EdfOptions& options = {});

// Text for an EDF header field or annotation: control bytes (which would
// break the file's annotation lists) become blanks.
std::string edf_text(std::string_view text);

}  // namespace talvo::analysis
