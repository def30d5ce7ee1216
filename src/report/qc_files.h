#pragma once
// The numbers behind one recording's pictures, as files beside it in the
// report's derivative: `<stem>_desc-qc_eeg.tsv`, a row per channel (the
// figures), and its JSON sidecar, which describes the columns and holds the
// header facts, the envelopes, the spectra and the annotations. The sidecar
// names the EDF+ file's size and SHA-256: a later run whose file has both
// the same takes the sidecar as it is (it is the recording's cache).
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "report/edf_samples.h"
#include "report/recording_qc.h"

namespace talvo::report {

// The sidecar of a recording's figures. `source` is the EDF+ file's path
// relative to the dataset. Every number is as the pages show it (figures to
// six significant digits, spectra and ratios to four), so pages drawn from
// a fresh sidecar and from a kept one are the same.
nlohmann::json qc_sidecar(const RecordingQc& qc, const FileDigest& digest, std::string_view source);

// The table of the figures, a row per channel, from the sidecar.
std::string qc_table(const nlohmann::json& sidecar);

// The sidecar's text: indented, but an array of numbers or texts on one line
// (the envelopes and spectra hold thousands of numbers).
std::string sidecar_text(const nlohmann::json& sidecar);

// The sidecar kept in `text` when it was made from a file of this size and
// digest, else nothing.
std::optional<nlohmann::json> kept_sidecar(std::string_view text, const FileDigest& digest);

// The texts of a JSON array of texts (a channel's flags), `separator` between.
std::string joined(const nlohmann::json& texts, std::string_view separator);

// A number as the report writes it: `digits` significant digits at most,
// without trailing zeros, the same on every system.
double rounded(double value, int digits);
std::string number_cell(double value, int digits = 6);
// A number of a sidecar so, or "n/a" where it holds none.
std::string number_cell(const nlohmann::json& value, int digits);

}  // namespace talvo::report
