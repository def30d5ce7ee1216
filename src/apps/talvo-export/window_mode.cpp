// The window version: the operator loop of the export's windows.
#include "window_mode.h"

#include "study/gui/operator_loop.h"

namespace talvo::study {

int run_window_mode(int argc, char** argv, RunMode mode, const LoadedCipher& cipher) {
  return gui::run_window_export(argc, argv, mode, cipher);
}

}  // namespace talvo::study
