// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <thread>

#include "foundation/message_recorder.h"

namespace {

using rc_test::CountedData;
using rc_test::RecordingHandler;
using rc_test::RunningThread;

// Checks kelda::Thread as a message queue served by its own thread: order, delays, clearing,
// stopping and who deletes the data. Post and PostDelayed queue a handler, an id and optional
// data, and the thread's loop passes them to RecordingHandler, which deletes the data and records
// the message. CountedData counts deletions, so each test can show that data is freed whether it
// is dispatched, cleared, refused or left in the queue. Messages may be posted before Start, but
// after a Stop they are refused until Restart.
TEST(MessageThreadTest, DispatchesPostsInOrderOnItsOwnThread) {
  RecordingHandler handler;
  RunningThread running;
  std::atomic<int> deleted{0};
  for (uint32_t id = 0; id < 50; ++id) {
    running.thread.Post(&handler, id, new CountedData(&deleted, static_cast<int>(id)));
  }
  ASSERT_TRUE(handler.WaitForCount(50));

  std::vector<uint32_t> expected;
  for (uint32_t id = 0; id < 50; ++id) expected.push_back(id);
  EXPECT_EQ(handler.Ids(), expected);
  for (const rc_test::Received& r : handler.All()) {
    EXPECT_EQ(r.value, static_cast<int>(r.id));
    EXPECT_NE(r.thread, std::this_thread::get_id());
  }
  // No extra wait is needed: the handler deletes the data before it records the message, so 50
  // records mean 50 deletions.
  EXPECT_EQ(deleted, 50);
}

TEST(MessageThreadTest, MessagesPostedBeforeStartWaitForIt) {
  RecordingHandler handler;
  kelda::Thread thread;
  EXPECT_FALSE(thread.IsRunning());
  thread.Post(&handler, 1);
  thread.Post(&handler, 2);

  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(thread.IsRunning());
  // A second Start on a running thread is refused and leaves it running.
  EXPECT_FALSE(thread.Start());
  ASSERT_TRUE(handler.WaitForCount(2));
  EXPECT_EQ(handler.Ids(), (std::vector<uint32_t>{1, 2}));
}

TEST(MessageThreadTest, DelayedPostWaitsOnRealTime) {
  RecordingHandler handler;
  RunningThread running;
  const auto posted = std::chrono::steady_clock::now();
  // Posted in the reverse of their due order, so only sorting by due time can give 0, 1, 2.
  running.thread.PostDelayed(40, &handler, 2);
  running.thread.PostDelayed(20, &handler, 1);
  running.thread.Post(&handler, 0);
  ASSERT_TRUE(handler.WaitForCount(3));

  // Only a lower bound is checked, so a slow machine does not fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - posted, std::chrono::milliseconds(40));
  EXPECT_EQ(handler.Ids(), (std::vector<uint32_t>{0, 1, 2}));
}

// Clear removes pending messages by handler and id, deleting their data; others stay.
struct ClearCase {
  uint32_t id;
  std::vector<uint32_t> remaining;  // ids of the cleared handler still delivered
};

class MessageThreadClearTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(MessageThreadClearTest, RemovesMatchingMessagesAndDeletesTheirData) {
  RecordingHandler cleared;
  RecordingHandler other;
  std::atomic<int> deleted{0};
  kelda::Thread thread;  // not started: everything stays queued until Clear has run
  for (uint32_t id = 1; id <= 3; ++id) {
    thread.Post(&cleared, id, new CountedData(&deleted));
    thread.PostDelayed(10, &cleared, id, new CountedData(&deleted));
  }
  // Has the same id as a cleared message but another handler, so it must survive every case.
  thread.Post(&other, 2, new CountedData(&deleted));

  thread.Clear(&cleared, GetParam().id);
  // The cleared handler has six messages, two per id. Clearing id 2 leaves {1, 3}, so 6 - 2 * 2 =
  // 2 are deleted; kAnyId deletes 6 and the unused id 7 none.
  const int removed = 6 - 2 * static_cast<int>(GetParam().remaining.size());
  EXPECT_EQ(deleted, removed);

  thread.Start();
  const size_t remaining = GetParam().remaining.size() * 2;
  ASSERT_TRUE(cleared.WaitForCount(remaining));
  ASSERT_TRUE(other.WaitForCount(1));
  std::vector<uint32_t> expected = GetParam().remaining;
  // The immediate posts arrive first and the delayed ones after them, so {1, 3} is expected as 1,
  // 3, 1, 3.
  expected.insert(expected.end(), GetParam().remaining.begin(), GetParam().remaining.end());
  EXPECT_EQ(cleared.Ids(), expected);
  EXPECT_EQ(other.Ids(), (std::vector<uint32_t>{2}));
}

INSTANTIATE_TEST_SUITE_P(ById, MessageThreadClearTest,
                         ::testing::Values(ClearCase{2, {1, 3}},
                                           ClearCase{kelda::Thread::kAnyId, {}},
                                           ClearCase{7, {1, 2, 3}}));

// Messages that arrive while earlier ones are being taken, and a Clear among them, keep the
// order of the rest.
TEST(MessageThreadTest, KeepsOrderWhileTheQueueIsPartlyTakenAndCleared) {
  // Lies outside the ids 0 to 299 that the test uses, so Clear matches nothing else.
  constexpr uint32_t kCleared = 1000;
  RecordingHandler handler;
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  handler.then = [&](const kelda::Message& msg) {
    // Message 0 alone blocks the loop, which keeps the later posts queued until the gate opens.
    if (msg.message_id != 0) return;
    std::unique_lock<std::mutex> lock(gate);
    opened.wait(lock, [&] { return open; });
  };
  kelda::Thread thread;
  thread.Post(&handler, 0);
  thread.Post(&handler, 1);
  ASSERT_TRUE(thread.Start());
  ASSERT_TRUE(handler.WaitForCount(1));  // 0 is in dispatch, 1 waits behind it
  std::vector<uint32_t> expected{0, 1};
  for (uint32_t id = 2; id < 300; ++id) {
    // The ids 10, 20 up to 290 are posted as kCleared. These 29 go, and 271 of the 300 messages
    // remain.
    const bool cleared = id % 10 == 0;
    thread.Post(&handler, cleared ? kCleared : id);
    if (!cleared) expected.push_back(id);
  }
  // Must come before the gate opens, or some of the messages to be cleared might already have been
  // dispatched.
  thread.Clear(&handler, kCleared);
  {
    // The flag changes under the gate's mutex, so the handler cannot check it and then miss the
    // notification.
    std::lock_guard<std::mutex> lock(gate);
    open = true;
  }
  opened.notify_all();
  ASSERT_TRUE(handler.WaitForCount(expected.size()));
  EXPECT_EQ(handler.Ids(), expected);
  thread.Stop();
}

TEST(MessageThreadTest, HandlerDestructorRemovesItsMessagesFromEveryThread) {
  std::atomic<int> deleted{0};
  RecordingHandler survivor;
  kelda::Thread first;
  kelda::Thread second;
  {
    // Neither thread runs yet, so both messages are still queued when this handler goes out of
    // scope. Its destructor has to take them out of both queues, or the threads would later call a
    // dead object.
    RecordingHandler doomed;
    first.Post(&doomed, 1, new CountedData(&deleted));
    second.PostDelayed(5, &doomed, 2, new CountedData(&deleted));
    first.Post(&survivor, 3);
  }
  EXPECT_EQ(deleted, 2);
  first.Start();
  second.Start();
  ASSERT_TRUE(survivor.WaitForCount(1));
  EXPECT_EQ(survivor.Ids(), (std::vector<uint32_t>{3}));
}

TEST(MessageThreadTest, StopWaitsForTheMessageInDispatchAndRefusesPostsUntilRestart) {
  RecordingHandler handler;
  std::atomic<bool> finished{false};
  handler.then = [&](const kelda::Message&) {
    // The message is recorded before this callback runs, so WaitForCount returns during the sleep
    // and Stop meets a handler that is still busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    finished = true;
  };
  std::atomic<int> deleted{0};
  RunningThread running;
  running.thread.Post(&handler, 1);
  ASSERT_TRUE(handler.WaitForCount(1));

  running.thread.Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(running.thread.IsRunning());
  running.thread.Post(&handler, 2, new CountedData(&deleted));
  EXPECT_EQ(deleted, 1);  // refused

  // Changed only while the thread is stopped, since the dispatching thread reads this member
  // without a lock.
  handler.then = nullptr;
  ASSERT_TRUE(running.thread.Start());
  running.thread.Restart();
  running.thread.Post(&handler, 3);
  // The handler keeps its records across the restart, so the count includes message 1.
  ASSERT_TRUE(handler.WaitForCount(2));
  EXPECT_EQ(handler.Ids(), (std::vector<uint32_t>{1, 3}));
}

TEST(MessageThreadTest, StopFromItsOwnHandlerEndsTheLoopWithoutWaiting) {
  RecordingHandler handler;
  RunningThread running;
  handler.then = [&](const kelda::Message&) { running.thread.Stop(); };
  running.thread.Post(&handler, 1);
  running.thread.Post(&handler, 2);  // may be refused or left queued, never dispatched
  ASSERT_TRUE(handler.WaitForCount(1));
  // Stop called on the thread itself cannot wait for the loop to end, so the test polls for that,
  // for about one second at least before it gives up.
  for (int i = 0; i < 500 && running.thread.IsRunning(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(running.thread.IsRunning());
  EXPECT_EQ(handler.Ids(), (std::vector<uint32_t>{1}));
}

TEST(MessageThreadTest, DestructorDeletesQueuedDataAndNullHandlersAreRefused) {
  std::atomic<int> deleted{0};
  // Declared outside the block so that it outlives the thread holding its messages.
  RecordingHandler handler;
  {
    kelda::Thread thread;
    // Post takes over the data even when it refuses the message, so the caller must not delete it.
    thread.Post(nullptr, 1, new CountedData(&deleted));
    EXPECT_EQ(deleted, 1);
    thread.Post(&handler, 1, new CountedData(&deleted));
    thread.PostDelayed(100000, &handler, 2, new CountedData(&deleted));
    thread.Start();
    // The immediate message may have been dispatched by now or may still be queued, and the one
    // due after 100 seconds is still queued. Handler or destructor, each deletes what it gets, so
    // the total is 3 either way.
    thread.Stop();
  }
  EXPECT_EQ(deleted, 3);
}

TEST(MessageThreadTest, PostsFromManyThreadsKeepEachThreadsOrder) {
  RecordingHandler handler;
  RunningThread running;
  std::atomic<int> deleted{0};
  constexpr int kPosters = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // The id names the poster and the value is its running number, which lets the check below
        // separate the mixed streams.
        running.thread.Post(&handler, static_cast<uint32_t>(p), new CountedData(&deleted, i));
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  ASSERT_TRUE(handler.WaitForCount(kPosters * kEach));

  std::vector<int> next(kPosters, 0);
  // next holds the value due from each poster. Posters may interleave freely, but within one of
  // them a gap or swap fails.
  for (const rc_test::Received& r : handler.All()) EXPECT_EQ(r.value, next[r.id]++);
  EXPECT_EQ(deleted, kPosters * kEach);
}

}  // namespace
