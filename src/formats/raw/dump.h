#pragma once
// The RAW module's command-line dump of a folder and of one file.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/raw/channels.h"
#include "formats/raw/control.h"
#include "formats/raw/layouts.h"

namespace talvo::raw {

// Lists `folder` (its protocol folders) and then dumps the first file listed,
// or, when argv holds a second word, that file. Writes to standard output;
// returns 0.
int main(const std::vector<std::string>& argv, std::string_view folder);

// Texts of the dump.
std::string summary_text(const FileSummary& s);
std::string params_text(const RawParams& p);
std::string headr_text(const Headr& h);
std::string chanfmt_text(const Chanfmt& c);
std::string dbfmt_text(const Dbfmt& d);

}  // namespace talvo::raw
