#pragma once
// An export archive changed as somebody without the key would change it:
// each attack is the archive's new bytes, named after what was done.
#include <string>
#include <vector>

namespace talvo::testing {

struct Attack {
  std::string name;
  std::string bytes;
  // What the reader names as the reason (a part of its text); empty: the tag
  // is what finds it.
  std::string reason;
};

// Attacks on `good`, an archive of client C1 with a live file and its sham
// counterpart (C1/SMR/A1, A2), two more pairs, the client record and a plain
// copy C1/SMR/notes.txt; `other` is another client's archive under the same
// key, with entries C2/SMR/A1 and A2. `scratch` is a folder for work files.
std::vector<Attack> archive_attacks(const std::string& good, const std::string& other,
                                    const std::string& scratch);

// The attacks that need no tag to be found: the archive's layout and its
// directory, which every format checks. `good` is an archive of client `cid`
// with entries cid/SMR/A1 and a plain copy cid/SMR/notes.txt.
std::vector<Attack> layout_attacks(const std::string& good, const std::string& cid,
                                   const std::string& scratch);

}  // namespace talvo::testing
