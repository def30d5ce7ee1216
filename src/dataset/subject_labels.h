#pragma once
// Subject labels that hide the clients' code names (--subjects): a map kept
// outside the dataset, its owner's alone, gives each client's label. A label
// is either given in the map by the study team (any sub-X with X of ASCII
// letters and digits) or drawn for a client the map does not hold yet: the
// run's new clients take the lowest free labels sub-001, sub-002, ... in an
// order drawn at random, so that no label follows the code names' order.
// Later runs read the map: a client keeps its label.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/blinding.h"

namespace talvo::dataset {

// The file at the top of a dataset made with --subjects (it holds no name).
inline constexpr std::string_view kSubjectsFile = ".subject-labels";

struct SubjectMap {
  std::map<std::string, std::string> label_of_code;  // code name (UTF-8): label without "sub-"
};

// Reads the map (an absent file is an empty map): a table with the columns
// participant_id and code_name. Nothing, with the reason in `error`, when it
// is no such map, or gives a client two labels or a label (in any letter
// case) two clients.
std::optional<SubjectMap> read_subject_map(const std::filesystem::path& file, std::string& error);
// The map's text, its rows in label order.
std::string subject_map_text(const SubjectMap& map);

// Gives each of `codes` the map does not hold a label: the lowest labels
// ("001", ...) that neither the map nor `taken` (lower case) holds, in an
// order drawn from `random`. False when the source gives no bytes.
bool draw_subject_labels(SubjectMap& map, const std::vector<std::string>& codes,
                         const std::set<std::string>& taken, const RandomBytes& random);

}  // namespace talvo::dataset
