#pragma once
// The texts beside each file of the dataset: for an EEG file its JSON
// sidecar, channel table and event table (all read from the EDF+ file that
// was written); for a SUM summary its per-second table and event table with
// JSON sidecars that describe every column.
#include <optional>
#include <string>
#include <string_view>

#include "dataset/edf_facts.h"
#include "formats/sum/sum_file.h"

namespace talvo::dataset {

// The reference a site label names ("C4-A1" gives "A1"), or nothing.
std::optional<std::string> site_reference(std::string_view label);

// The device an EDF+ equipment subfield names as the export writes it
// ("device_type_T_ID_N", perhaps with more behind an underscore): the model
// "device type T" and the serial number "N". Nothing for any other text.
struct DeviceFacts {
  std::string model;
  std::string serial;
};
std::optional<DeviceFacts> device_of_equipment(std::string_view equipment);

// The placement scheme the site labels name: "10-20" when every electrode
// the EEG labels name (active site and reference) is a position of the
// 10-20 system, else nothing.
std::optional<std::string> placement_scheme(const EdfFacts& edf);

// _eeg.json. `line_frequency` nothing gives "n/a". ManufacturersModelName
// and DeviceSerialNumber where the header's equipment names the device,
// EEGPlacementScheme where the site labels name one; EEGGround never (no
// label names a ground).
std::string eeg_sidecar(std::string_view task, const EdfFacts& edf, std::optional<double> line_frequency);
// _channels.tsv: name, type, units, [sampling_frequency,] reference.
std::string channels_table(const EdfFacts& edf);
// _events.tsv: onset, duration, trial_type, value; an annotation "Set: x"
// gives trial_type "Set" and value "x".
std::string eeg_events_table(const EdfFacts& edf);
// _events.json beside it: what its columns hold.
std::string eeg_events_sidecar();

// _beh.tsv (the per-second series) and its _beh.json.
std::string beh_table(const sum::SumFile& f);
std::string beh_sidecar(std::string_view task, const sum::SumFile& f);
// _events.tsv beside it (the SUM events and periods, one row per value) and
// its _events.json.
std::string beh_events_table(const sum::SumFile& f);
std::string beh_events_sidecar();

}  // namespace talvo::dataset
