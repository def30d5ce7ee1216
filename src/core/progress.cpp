#include "core/progress.h"

namespace talvo {

NoProgress& no_progress() {
  static NoProgress none;
  return none;
}

}  // namespace talvo
