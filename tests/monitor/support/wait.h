// SPDX-License-Identifier: BSD-3-Clause
// Test helper: bounded real-time wait for something another thread does.
#ifndef RC_TESTS_MONITOR_SUPPORT_WAIT_H
#define RC_TESTS_MONITOR_SUPPORT_WAIT_H

#include <chrono>
#include <thread>

namespace rc_test {

// Polls `done` every millisecond; false when it is still false after `timeout`.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_WAIT_H
