// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/run_or_drop.h"

#include "rate_control/foundation/kelda_log.h"

namespace kelda {

// Reports dropped work through the error log, so it stays silent while logging is off.
void LogDropped(const char* what, const char* reason) noexcept {
  LOGE("%s dropped: %s", what, reason);
}

}  // namespace kelda
