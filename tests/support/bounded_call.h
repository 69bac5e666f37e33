// Test helper: runs a call that may block, on a thread of its own, for a bounded real time.
//
//   bool read = false;
//   EXPECT_TRUE(rc_test::ReturnsWithin([&] { read = queue.Read(frame); },
//                                      [&] { queue.Write("x", 1, 0); }));
#ifndef RC_TESTS_SUPPORT_BOUNDED_CALL_H
#define RC_TESTS_SUPPORT_BOUNDED_CALL_H

#include <atomic>
#include <chrono>
#include <thread>

namespace rc_test {

// True when `call` returns within `limit`. Otherwise runs `unblock`, which must make the call
// return, joins it and gives false: a hanging call fails the test instead of hanging it.
template <typename Call, typename Unblock>
bool ReturnsWithin(Call call, Unblock unblock,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    call();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool returned = done;
  while (!done) {
    unblock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  thread.join();
  return returned;
}

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_BOUNDED_CALL_H
