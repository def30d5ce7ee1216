#pragma once
// The names of files being written.

namespace talvo::platform {

// The id of this process, for names of work files that two programs writing
// at once never share.
unsigned long process_id();

}  // namespace talvo::platform
