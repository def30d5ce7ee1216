#pragma once
// A row of a client's session listing: a folder (group header) or a file.
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::sessions {

struct SessionRow {
  int header = 0;           // 1 for a folder row, 0 for a file row
  int selected = 0;         // set by the operator
  std::string text;         // display text
  std::string path;         // folder or file path (suite path)
  int offset = 0;           // position in the list, from 0
  std::intptr_t item = 0;   // the tree's display item for this row
};

// Groups, each a header row followed by its file rows.
using RowList = std::vector<SessionRow>;

}  // namespace talvo::sessions
