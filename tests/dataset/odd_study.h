#pragma once
// Archives of clients whose files are out of the ordinary, for the checks
// by readers we did not write: every RAW version, a channel at half rate,
// many sessions, sham files and decoys mixed, a client with SUM files only,
// two recordings of one session, a recording with a gap.
#include <filesystem>
#include <vector>

#include "export_fixture.h"

namespace talvo::testing {

std::vector<std::filesystem::path> odd_study_archives(const ExportTree& tree);

}  // namespace talvo::testing
