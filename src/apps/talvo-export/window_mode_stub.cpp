// Stands in for the window version in builds without the windows.
#include <iostream>

#include "window_mode.h"

namespace talvo::study {

int run_window_mode(int, char**, RunMode, const LoadedCipher&) {
  std::cerr << "talvo-export: the window version is not built; use --batch or --list (see --help)\n";
  return 64;
}

}  // namespace talvo::study
