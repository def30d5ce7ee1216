#pragma once
// The writers outside the registry and the export, each on a small prepared
// install tree: the RAW and SUM header rewrites, a RAW partial copy, the
// extraction of an exported archive, SUM tables written over older ones (all
// three or none) and a batch of replacing writes.
#include <vector>

#include "registry_ops.h"

namespace talvo::testing {

std::vector<WriteOperation> file_writer_operations();

}  // namespace talvo::testing
