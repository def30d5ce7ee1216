// Any bytes as a RAW file, exported as EDF+: the export either writes a file
// that EDFlib's reader opens with the signals it reported (or knows as EDF+D),
// or refuses and leaves no file behind.
#include <edflib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "../raw/fuzz_file.h"
#include "analysis/edf_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  const fs::path raw = talvo::fuzzing::write_input(data, size);
  const fs::path out = talvo::fuzzing::fuzz_folder() / "out.edf";
  fs::remove(out);
  const auto r = talvo::analysis::export_edf(raw, out);
  if (!r.ok) {
    if (fs::exists(out)) std::abort();
    return 0;
  }
  auto hdr = std::make_unique<edf_hdr_struct>();
  if (edfopen_file_readonly(out.c_str(), hdr.get(), EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
    // EDFlib's reader refuses an EDF+D file (gaps placed by the blocks' time
    // stamps), once its header has passed the reader's checks.
    if (hdr->filetype != EDFLIB_FILE_IS_DISCONTINUOUS) std::abort();
    return 0;
  }
  const bool same = hdr->edfsignals == static_cast<int>(r.signals);
  edfclose_file(hdr->handle);
  if (!same) std::abort();
  return 0;
}
