// SPDX-License-Identifier: BSD-3-Clause
// Test helper: runs a call that may block, on a thread of its own, for a bounded real time, and
// tells when it blocks, so that a test wakes a call that really waits instead of racing it.
//
//   bool read = false;
//   rc_test::BlockingCall reader([&] { read = queue.Read(frame); });
//   EXPECT_TRUE(reader.WaitUntilBlocked());  // the reader waits: now wake it
//   queue.Write("x", 1, 0);
//   EXPECT_TRUE(reader.ReturnsWithin([&] { queue.Clear(); }));  // Clear if it stays blocked
//
//   EXPECT_TRUE(rc_test::ReturnsWithin([&] { read = queue.Read(frame); },
//                                      [&] { queue.Write("x", 1, 0); }));
#ifndef RC_TESTS_SUPPORT_BOUNDED_CALL_H
#define RC_TESTS_SUPPORT_BOUNDED_CALL_H

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#endif

#include "monitor/support/wait.h"  // WaitUntil

namespace rc_test {

namespace detail {

#if defined(__linux__)
using KernelThreadId = pid_t;

inline KernelThreadId CurrentKernelThread() { return gettid(); }

// True when the kernel has the thread asleep: waiting on a lock, a condition or an event.
inline bool KernelThreadSleeps(KernelThreadId thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // "<tid> (<name>) <state> ...": the name may hold spaces and parentheses.
  const size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] == 'S';
}
#endif

}  // namespace detail

// A call run on a thread of its own from construction; the destructor joins the thread, so a
// test must make a blocked call return first.
class BlockingCall {
 public:
  template <typename Call>
  explicit BlockingCall(Call call)
      : mThread([this, call]() mutable {
#if defined(__linux__)
          mKernelThread = detail::CurrentKernelThread();
#endif
          mStarted = true;
          call();
          mReturned = true;
        }) {}
  ~BlockingCall() {
    if (mThread.joinable()) mThread.join();
  }
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  bool Returned() const { return mReturned; }

  // True once the call sleeps (seen twice in a row, a millisecond apart, so that a moment's
  // wait on the way does not count); false when it returned instead or `limit` passed.
  // On Linux the kernel tells the thread's state; elsewhere the call is given a moment after
  // it started.
  bool WaitUntilBlocked(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
#if defined(__linux__)
    int sightings = 0;
    WaitUntil(
        [&] {
          if (mReturned) return true;
          sightings = mStarted && detail::KernelThreadSleeps(mKernelThread) ? sightings + 1 : 0;
          return sightings == 2;
        },
        limit);
    return !mReturned && sightings == 2;
#else
    WaitUntil([&] { return mStarted || mReturned; }, limit);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return !mReturned;
#endif
  }

  // True when the call returns within `limit`. Otherwise runs `unblock`, which must make the
  // call return, until it does, and gives false: a hanging call fails the test instead of
  // hanging it. Joins the thread either way.
  template <typename Unblock>
  bool ReturnsWithin(Unblock unblock,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const bool returned = WaitUntil([&] { return mReturned.load(); }, limit);
    while (!mReturned) {
      unblock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Join();
    return returned;
  }

  void Join() { mThread.join(); }

 private:
  std::atomic<bool> mStarted{false};
  std::atomic<bool> mReturned{false};
#if defined(__linux__)
  // Written by the thread before mStarted is set, read only after it is seen set.
  detail::KernelThreadId mKernelThread = 0;
#endif
  std::thread mThread;  // last: it starts once the flags exist
};

// True when `call` returns within `limit`; see BlockingCall::ReturnsWithin.
template <typename Call, typename Unblock>
bool ReturnsWithin(Call call, Unblock unblock,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  return BlockingCall(call).ReturnsWithin(unblock, limit);
}

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_BOUNDED_CALL_H
