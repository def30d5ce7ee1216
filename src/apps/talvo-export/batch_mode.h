/*
 * Declares the export's windowless modes and the exit statuses they share with the program's main.
 */
#pragma once
#include <string>
#include <vector>

#include "study/batch.h"
#include "study/cipher_loader.h"

namespace talvo::study {

// Exit statuses of the batch and list modes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoLibrary = 1;
inline constexpr int kExitClient = 3;
inline constexpr int kExitSettings = 4;
inline constexpr int kExitUsage = 64;

// `cipher` must be loaded already: main ends with kExitNoLibrary when loading fails.
int run_batch(const std::vector<std::string>& clients, const RowFilter& filter, RunMode mode,
              const LoadedCipher& cipher);
int run_list(const std::vector<std::string>& clients);

}  // namespace talvo::study
