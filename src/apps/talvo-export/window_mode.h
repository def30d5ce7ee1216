#pragma once
// The operator's window version of the export (no --batch or --list): the
// start-up after the cipher library is loaded and the operator loop.
#include "study/cipher_loader.h"
#include "study/settings.h"

namespace talvo::study {

// Runs the window version; returns the exit status.
int run_window_mode(int argc, char** argv, RunMode mode, const LoadedCipher& cipher);

}  // namespace talvo::study
