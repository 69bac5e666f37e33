// SPDX-License-Identifier: BSD-3-Clause
// How the library's own threads go on after a failure: the failed piece of work is logged and
// dropped, nothing leaves the thread.
#ifndef RATE_CONTROL_FOUNDATION_INTERNAL_RUN_OR_DROP_H
#define RATE_CONTROL_FOUNDATION_INTERNAL_RUN_OR_DROP_H

#include <exception>

namespace kelda {

// Logs at error level that `what` was dropped for `reason`.
void LogDropped(const char* what, const char* reason) noexcept;

// For handlers that must go on after a failure (a periodic tick re-posts itself afterwards):
// runs `work`; whatever it throws is logged and swallowed. False when it threw.
template <class Work>
bool RunOrDrop(const char* what, Work&& work) noexcept {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    LogDropped(what, e.what());
  } catch (...) {
    LogDropped(what, "unknown exception");
  }
  return false;
}

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_RUN_OR_DROP_H
