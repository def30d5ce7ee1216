#pragma once
// One line per RAW file of a client's protocol folders.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/raw/control.h"

namespace talvo::raw {

struct RawListing {
  std::vector<std::string> lines;
  std::vector<std::string> paths;  // the files' paths with backslashes, in the lines' order
};

// Lists the RAW files in the protocol folders of `pathn` (only the folder
// `pcode` when given, compared without regard to case). `why` is passed to
// the event reader; `showpath` adds the path note; `debugprint` writes a
// line for every file left out.
RawListing rawlist(std::string_view pathn, std::optional<std::string_view> pcode = std::nullopt, int why = 0,
                   bool showpath = false, bool debugprint = false);

// The listing's form of a first text: the text, or "DC", the stream and the
// value of a DC value pair.
std::string first_text_shown(const FirstText& first);

}  // namespace talvo::raw
