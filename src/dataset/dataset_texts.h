#pragma once
// The files at the top of the dataset: its description, its README, and the
// description of participants.tsv.
#include <optional>
#include <string>
#include <string_view>

namespace talvo::dataset {

inline constexpr std::string_view kBidsVersion = "1.9.0";
inline constexpr std::string_view kDefaultName = "Neurofeedback training study";

std::string dataset_description(std::string_view name, std::string_view version);
// `blinded`: the arms carry neutral labels, and the README says so.
// `mapped`: the subject labels come from a map kept outside the dataset
// (--subjects), not from the code names.
std::string readme_text(bool blinded, bool mapped);
std::string participants_sidecar(bool mapped);

// What a later run reads back: the Name of dataset_description.json, and
// the PowerLineFrequency of an EEG sidecar (nothing inside for "n/a").
// Nothing when the text holds no such field.
std::optional<std::string> name_of_description(std::string_view json);
std::optional<std::optional<double>> line_frequency_of_sidecar(std::string_view json);

}  // namespace talvo::dataset
