#pragma once
// The export's writing operation (do_lst) on a small prepared install tree.
#include <vector>

#include "registry_ops.h"

namespace talvo::testing {

std::vector<WriteOperation> export_operations();

}  // namespace talvo::testing
