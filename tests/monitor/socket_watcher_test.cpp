// SPDX-License-Identifier: BSD-3-Clause
// The watcher under the report transfer loop (built wherever the loop is).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "rate_control/foundation/platform/internal/socket_watcher.h"

namespace {

using kelda::SocketWatcher;
using Clock = std::chrono::steady_clock;

// Two connected sockets: the tests watch the near end and act as the peer on the far end. The
// object owns both descriptors and closes them, so it must not be copied; the vector of 300
// constructs its pairs in place.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  void CloseFar() {
    close(fds[1]);
    // Marks the far end as closed, so that the destructor skips it.
    fds[1] = -1;
  }
  int near() const { return fds[0]; }
  int far() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

// Turns the filled part of the array into a vector. One call returns 16 entries at most, so a test
// that expects more would have to call it again.
std::vector<SocketWatcher::Ready> WaitFor(SocketWatcher& watcher, int timeoutMs) {
  SocketWatcher::Ready ready[16];
  const int count = watcher.Wait(timeoutMs, ready, 16);
  return std::vector<SocketWatcher::Ready>(ready, ready + count);
}

TEST(SocketWatcherTest, ReportsOnlyTheReadySocketsOfManyWatched) {
  SocketWatcher watcher;
  std::vector<SocketPair> pairs(300);
  for (const SocketPair& pair : pairs) ASSERT_TRUE(watcher.Watch(pair.near(), true, false));
  // Sets are compared because the order in which ready sockets are reported is not part of the
  // check.
  const std::set<int> written = {pairs[7].near(), pairs[150].near(), pairs[299].near()};
  for (int index : {7, 150, 299}) ASSERT_EQ(write(pairs[index].far(), "x", 1), 1);

  std::set<int> reported;
  for (const SocketWatcher::Ready& ready : WaitFor(watcher, 1000)) {
    EXPECT_TRUE(ready.readable);
    EXPECT_FALSE(ready.writable);
    EXPECT_FALSE(ready.failed);
    reported.insert(ready.fd);
  }
  EXPECT_EQ(reported, written);

  char byte;
  // Once the bytes are read, the same sockets are no longer reported, though they are still
  // watched.
  for (int fd : written) ASSERT_EQ(read(fd, &byte, 1), 1);
  EXPECT_TRUE(WaitFor(watcher, 0).empty());
}

TEST(SocketWatcherTest, WatchReplacesWhatWasAskedAndForgetEndsIt) {
  SocketWatcher watcher;
  SocketPair pair;
  // A new socket has free buffer space and is writable at once, so this wait ends without any
  // action by the peer.
  ASSERT_TRUE(watcher.Watch(pair.near(), false, true));
  const auto writable = WaitFor(watcher, 1000);
  ASSERT_EQ(writable.size(), 1u);
  EXPECT_TRUE(writable[0].writable);

  // Had the earlier interest in writing been kept, the next wait would report the socket again, as
  // it is still writable.
  ASSERT_TRUE(watcher.Watch(pair.near(), true, false));
  EXPECT_TRUE(WaitFor(watcher, 0).empty());  // nothing to read yet

  watcher.Forget(pair.near());
  // Data is now waiting, which would be reported if the socket were still watched.
  ASSERT_EQ(write(pair.far(), "x", 1), 1);
  EXPECT_TRUE(WaitFor(watcher, 0).empty());
  watcher.Forget(pair.near());  // twice is harmless
}

TEST(SocketWatcherTest, AClosedPeerIsReported) {
  SocketWatcher watcher;
  SocketPair pair;
  ASSERT_TRUE(watcher.Watch(pair.near(), true, false));
  pair.CloseFar();
  const auto ready = WaitFor(watcher, 1000);
  ASSERT_EQ(ready.size(), 1u);
  // Systems differ in how they show a closed peer, as readable with end of file or as a failure,
  // so either is accepted.
  EXPECT_TRUE(ready[0].readable || ready[0].failed);
}

TEST(SocketWatcherTest, WakeEndsAWaitWithoutLimitAndAPause) {
  SocketWatcher watcher;
  SocketPair pair;
  ASSERT_TRUE(watcher.Watch(pair.near(), true, false));
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watcher.Wake();
  });
  // With -1 the wait has no time limit, and no socket becomes ready, so the wake-up alone ends it.
  // The wake-up does not appear as an entry of its own.
  EXPECT_TRUE(WaitFor(watcher, -1).empty());
  waker.join();

  // A wake-up already pending ends the pause at once; a pause without one lasts its time.
  watcher.Wake();
  const auto start = Clock::now();
  watcher.Pause(10000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  const auto quiet = Clock::now();
  // Lasting its full time shows that the pause before used up the pending wake-up. The check
  // allows 5 ms less than the 30 for timer rounding.
  watcher.Pause(30);
  EXPECT_GE(Clock::now() - quiet, std::chrono::milliseconds(25));
}

}  // namespace
