#pragma once
// C runtime file descriptors.

namespace talvo::testing {

// True while `fd` names an open descriptor of this process.
bool descriptor_open(int fd);

}  // namespace talvo::testing
