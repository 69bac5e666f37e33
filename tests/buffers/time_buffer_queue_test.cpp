// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/time_buffer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_call.h"
#include "support/log_capture.h"

namespace {

using rc_test::BlockingCall;
using rc_test::LogCapture;

constexpr int I = 3;
constexpr int P = 4;

// The queue's GBK log texts.
const std::string kStall = "\xc9\xcf\xd0\xd0\xcd\xf8\xc2\xe7\xbf\xa8\xb6\xd9!";
// This shares its first twelve bytes with kStall but goes on where kStall ends in an exclamation
// mark. Neither text contains the other, so a search for one cannot be satisfied by the other.
const std::string kRecovered = "\xc9\xcf\xd0\xd0\xcd\xf8\xc2\xe7\xbf\xa8\xb6\xd9\xbb\xd6\xb8\xb4!";
const std::string kNoFreeRecord = "\xb6\xd3\xc1\xd0\xd0\xb4\xd6\xb8\xd5\xeb\xce\xaa\xbf\xd5\xa3\xa1";
const std::string kReadFailed = "\xb6\xc1\xb6\xd3\xc1\xd0\xca\xa7\xb0\xdc\xa3\xa1";
const std::string kNoGop =
    "\xb6\xd3\xc1\xd0\xd6\xd0\xc3\xbb\xd3\xd0\xd2\xbb\xb8\xf6\xcd\xea\xd5\xfb\xb5\xc4GOP";

// A reader's item; frees its buffer.
struct ReadItem : BufferItem {
  ~ReadItem() { free(data); }
};

bool Write(TimeBufferQueue& queue, int type, unsigned ts, bool block = false) {
  // The payload is the bytes of the timestamp itself, so a reader can compare the two and notice
  // an item whose data and header got mixed up.
  return queue.WriteQueue(reinterpret_cast<const char*>(&ts), sizeof ts, type, ts, block);
}

// Reads every item out (the queue must not be empty) and returns the timestamps.
std::vector<unsigned> DrainTimestamps(TimeBufferQueue& queue) {
  std::vector<unsigned> timestamps;
  // One item serves all the reads, so its buffer is carried from one read to the next.
  ReadItem item;
  // IsEmpty has to be asked before each read, because ReadQueue on an empty queue waits for a
  // writer and would hang a single-threaded test.
  while (!queue.IsEmpty() && queue.ReadQueue(item)) {
    unsigned payload = 0;
    std::memcpy(&payload, item.data, sizeof payload);
    EXPECT_EQ(payload, item.timestamp);
    timestamps.push_back(item.timestamp);
  }
  return timestamps;
}

TEST(TimeBufferQueueTest, ListGrowsToItsMaximumAndKeepsOrder) {
  TimeBufferQueue queue(5);
  EXPECT_TRUE(queue.IsEmpty());
  for (unsigned ts = 1; ts <= 5; ++ts) {
    ASSERT_TRUE(Write(queue, P, ts));
    // The queue starts with three records and adds one per write up to its maximum. IsFull means
    // that no record is free right now, so it is already true at 3 and 4 although a maximum of 5
    // still lets the next write succeed.
    EXPECT_EQ(queue.IsFull(), ts == 3 || ts == 4 || ts == 5) << ts;
  }
  EXPECT_EQ(queue.GetQueueSize(), 5);
  EXPECT_EQ(DrainTimestamps(queue), (std::vector<unsigned>{1, 2, 3, 4, 5}));
  EXPECT_EQ(queue.GetQueueSize(), 0);
  // The recycled records hold the next round without growing or discarding.
  for (unsigned ts = 6; ts <= 10; ++ts) ASSERT_TRUE(Write(queue, P, ts));
  EXPECT_EQ(DrainTimestamps(queue), (std::vector<unsigned>{6, 7, 8, 9, 10}));
}

// Each case describes a full queue and what one more non-blocking write does to it. The timestamps
// in after include 100 exactly when the write succeeds.
struct DiscardCase {
  const char* name;
  std::vector<int> types;  // the full queue, oldest first, timestamps 1, 2, ...
  bool written;            // whether the write of timestamp 100 succeeds
  std::vector<unsigned> after;
  std::string warning;
};

class DiscardGopTest : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(DiscardGopTest, FullQueueWithoutBlockingDiscardsAGop) {
  const DiscardCase& c = GetParam();
  LogCapture log;
  // The maximum equals the number of items, so the queue cannot grow for the extra write. Each
  // case needs at least three items, since the queue starts with three records whatever its
  // maximum.
  TimeBufferQueue queue(static_cast<int>(c.types.size()));
  for (size_t i = 0; i < c.types.size(); ++i) {
    ASSERT_TRUE(Write(queue, c.types[i], static_cast<unsigned>(i + 1)));
  }
  ASSERT_TRUE(queue.IsFull());
  // This write leaves block at false, so a full queue has to discard items to make room instead of
  // waiting.
  EXPECT_EQ(Write(queue, P, 100), c.written);
  EXPECT_EQ(queue.GetQueueSize(), static_cast<int>(c.after.size()));
  EXPECT_EQ(DrainTimestamps(queue), c.after);
  if (c.warning.empty()) {
    EXPECT_FALSE(log.Contains("", "TimeBufferQueue::DiscardGop", ""));
  } else {
    EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferQueue::DiscardGop", c.warning));
  }
  if (!c.written) {
    EXPECT_TRUE(log.Contains("[ERROR]", "TimeBufferQueue::WriteQueue", kNoFreeRecord));
  }
}

// With several keys, the group just before the newest key goes: in OlderGopsStay the keys are 1, 3
// and 5, so 3 and 4 are dropped. With a single key, only the items behind it go, so a key at the
// very end frees nothing and the write fails. Without a key, the whole queue is emptied.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscardGopTest,
    ::testing::Values(
        DiscardCase{"GopBeforeTheNewestKey", {I, P, P, I, P}, true, {4, 5, 100}, ""},
        DiscardCase{"OlderGopsStay", {I, P, I, P, I, P}, true, {1, 2, 5, 6, 100}, ""},
        DiscardCase{"OnlyKeyIsOldest", {I, P, P, P, P}, true, {1, 100},
                    "Only one I frame in queue."},
        DiscardCase{"OnlyKeyIsNewest", {P, P, P, P, I}, false, {1, 2, 3, 4, 5},
                    "Only one I frame in queue."},
        DiscardCase{"NoKeyFrame", {P, P, P}, true, {100}, kNoGop}),
    [](const ::testing::TestParamInfo<DiscardCase>& info) { return std::string(info.param.name); });

TEST(TimeBufferQueueTest, BlockingWriteWaitsOnceForAReader) {
  LogCapture log;
  TimeBufferQueue queue(3);
  queue.SetTag("tbq");
  for (unsigned ts = 1; ts <= 3; ++ts) ASSERT_TRUE(Write(queue, P, ts));
  // The flag and the queue are declared before the writer that captures them by reference, so they
  // are destroyed after it.
  bool written = false;
  BlockingCall writer([&] { written = Write(queue, P, 4, true); });
  EXPECT_TRUE(writer.WaitUntilBlocked());
  ReadItem item;
  // Taking item 1 out frees the one record the writer is waiting for, so item 4 lands behind 2 and
  // 3.
  ASSERT_TRUE(queue.ReadQueue(item));
  EXPECT_TRUE(writer.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_TRUE(written);
  EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferQueue::WriteQueue", "tbq wirte block!"));
  EXPECT_EQ(DrainTimestamps(queue), (std::vector<unsigned>{2, 3, 4}));
}

TEST(TimeBufferQueueTest, ClearAllQueueReleasesABlockedWriterThatStillFindsNoRoom) {
  LogCapture log;
  TimeBufferQueue queue(3);
  for (unsigned ts = 1; ts <= 3; ++ts) ASSERT_TRUE(Write(queue, P, ts));
  BlockingCall writer([&] { EXPECT_FALSE(Write(queue, P, 4, true)); });
  EXPECT_TRUE(writer.WaitUntilBlocked());
  // ClearAllQueue wakes the writer without freeing a record. The writer looks again, finds the
  // queue still full and gives up with an error instead of waiting on.
  queue.ClearAllQueue();
  EXPECT_TRUE(writer.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_TRUE(log.Contains("[ERROR]", "TimeBufferQueue::WriteQueue", kNoFreeRecord));
  EXPECT_EQ(queue.GetQueueSize(), 3);  // the items stay
}

TEST(TimeBufferQueueTest, ReadOfAnEmptyQueueWaitsForAWriteOrFailsWhenWokenEmpty) {
  LogCapture log;
  TimeBufferQueue queue(3);
  queue.SetTag("tbq");
  ReadItem item;
  // Starting from true, a false afterwards can only come from the failed read.
  bool read = true;
  BlockingCall reader([&] { read = queue.ReadQueue(item); });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  queue.ClearAllQueue();
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_FALSE(read);
  EXPECT_TRUE(log.Contains("[ERROR]", "TimeBufferQueue::ReadQueue", "tbq" + kReadFailed));

  // Without this write the release would still hold, and the second reader would fail at once
  // instead of waiting. The read after it empties the queue again.
  ASSERT_TRUE(Write(queue, P, 41));  // ends the release
  ASSERT_TRUE(queue.ReadQueue(item));
  BlockingCall waiting([&] { read = queue.ReadQueue(item); });
  EXPECT_TRUE(waiting.WaitUntilBlocked());
  ASSERT_TRUE(Write(queue, I, 42));
  EXPECT_TRUE(waiting.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_TRUE(read);
  EXPECT_EQ(item.timestamp, 42u);
  // The type differs from that of item 41, so a stale item from the earlier read would show.
  EXPECT_EQ(item.type, I);
}

// The release is a state, not a single wake-up. It also fails calls that arrive later and would
// have to wait, until a successful write ends it.
TEST(TimeBufferQueueTest, ReleaseByClearAllQueueLastsUntilTheNextWrite) {
  TimeBufferQueue queue(3);
  ReadItem item;
  queue.ClearAllQueue();  // nobody waits yet
  bool read = true;
  EXPECT_TRUE(rc_test::ReturnsWithin([&] { read = queue.ReadQueue(item); },
                                     [&] { Write(queue, P, 1); }));
  EXPECT_FALSE(read);
  for (unsigned ts = 1; ts <= 3; ++ts) ASSERT_TRUE(Write(queue, P, ts));  // ends the release
  queue.ClearAllQueue();
  bool written = true;
  // The queue is full and released, so even a blocking write returns false at once.
  EXPECT_TRUE(rc_test::ReturnsWithin([&] { written = Write(queue, P, 4, true); },
                                     [&] { queue.ReadQueue(item); }));
  EXPECT_FALSE(written);
  // The refused item 4 left nothing behind, and the three earlier items survived ClearAllQueue.
  EXPECT_EQ(DrainTimestamps(queue), (std::vector<unsigned>{1, 2, 3}));

  ASSERT_TRUE(Write(queue, P, 5));
  ASSERT_TRUE(queue.ReadQueue(item));  // the release ended: an empty queue is waited on again
  BlockingCall reader([&] { read = queue.ReadQueue(item); });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  ASSERT_TRUE(Write(queue, I, 6));
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_TRUE(read);
  EXPECT_EQ(item.timestamp, 6u);
}

TEST(TimeBufferQueueTest, ClearAllQueueReleasesEveryWaitingReader) {
  TimeBufferQueue queue(3);
  // The three reader threads may increment this at the same time, hence the atomic.
  std::atomic<int> failed{0};
  std::list<BlockingCall> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      ReadItem item;
      if (!queue.ReadQueue(item)) ++failed;
    });
  }
  // All three must be waiting before the single ClearAllQueue below, or the test would not show
  // that one call wakes every one of them.
  for (BlockingCall& reader : readers) EXPECT_TRUE(reader.WaitUntilBlocked());
  queue.ClearAllQueue();
  for (BlockingCall& reader : readers) {
    EXPECT_TRUE(reader.ReturnsWithin([&] { Write(queue, P, 1); }));
  }
  EXPECT_EQ(failed, 3);
}

// The buffer belongs to the reader's item. ReadQueue enlarges it when a payload does not fit and
// otherwise keeps it, so capacity goes 3, 1000, 1000 while size follows the payload.
TEST(TimeBufferQueueTest, ReaderBufferIsReusedAndGrownAsNeeded) {
  TimeBufferQueue queue(3);
  const std::string big(1000, 'x');
  ReadItem item;
  ASSERT_TRUE(queue.WriteQueue("abc", 3, P, 1, false));
  ASSERT_TRUE(queue.ReadQueue(item));
  EXPECT_EQ(item.capacity, 3);
  EXPECT_EQ(std::string(item.data, 3), "abc");
  ASSERT_TRUE(queue.WriteQueue(big.data(), 1000, P, 2, false));
  ASSERT_TRUE(queue.ReadQueue(item));
  EXPECT_EQ(item.capacity, 1000);
  EXPECT_EQ(std::string(item.data, 1000), big);
  // The address is kept to prove that the two-byte read below reuses the 1000-byte buffer. Only
  // the first size bytes are then valid.
  char* buffer = item.data;
  ASSERT_TRUE(queue.WriteQueue("de", 2, I, 3, false));
  ASSERT_TRUE(queue.ReadQueue(item));
  EXPECT_EQ(item.data, buffer);
  EXPECT_EQ(item.capacity, 1000);
  EXPECT_EQ(item.size, 2);
  EXPECT_EQ(std::string(item.data, 2), "de");
}

TEST(TimeBufferQueueTest, EmptyItemsPassAndBadArgumentsAreRefused) {
  TimeBufferQueue queue(3);
  // A null pointer is refused only together with a positive size; with size 0 it is a valid empty
  // item. The first read returns timestamp 7, so the refused writes put nothing in the queue.
  EXPECT_FALSE(queue.WriteQueue(nullptr, 4, P, 1, false));
  EXPECT_FALSE(queue.WriteQueue("abc", -1, P, 1, false));
  ASSERT_TRUE(queue.WriteQueue(nullptr, 0, P, 7, false));
  ASSERT_TRUE(queue.WriteQueue("z", 1, P, 8, false));
  ReadItem item;
  ASSERT_TRUE(queue.ReadQueue(item));  // an empty item does not hold up the queue
  EXPECT_EQ(item.size, 0);
  EXPECT_EQ(item.timestamp, 7u);
  ASSERT_TRUE(queue.ReadQueue(item));
  EXPECT_EQ(item.size, 1);
  EXPECT_EQ(item.timestamp, 8u);
  EXPECT_TRUE(queue.IsEmpty());
}

// The three start records exist even when the maximum is 1, so three writes succeed without
// discarding, and GetQueueSize reports 3 rather than the maximum.
TEST(TimeBufferQueueTest, MaximumBelowTheStartRecordsCountsTruly) {
  TimeBufferQueue queue(1);
  for (unsigned ts = 1; ts <= 3; ++ts) ASSERT_TRUE(Write(queue, I, ts));
  EXPECT_EQ(queue.GetQueueSize(), 3);
  EXPECT_EQ(DrainTimestamps(queue), (std::vector<unsigned>{1, 2, 3}));
  EXPECT_EQ(queue.GetQueueSize(), 0);
}

// The stall test reads and writes from different threads, so the recorder guards its list with a
// mutex, and Seen returns a copy that can be compared without holding the lock.
struct StateRecorder : BufferCallback {
  void OnBufferState(int state) override {
    std::lock_guard<std::mutex> guard(mutex);
    states.push_back(state);
  }
  std::vector<int> Seen() {
    std::lock_guard<std::mutex> guard(mutex);
    return states;
  }
  std::mutex mutex;
  std::vector<int> states;
};

TEST(TimeBufferQueueTest, StallIsReportedAboveThirtyItemsAndRecoveryWhenDrained) {
  LogCapture log;
  StateRecorder callback;
  // The maximum of 40 leaves room for all 33 items, so no discard lowers the count before the
  // stall threshold is passed.
  TimeBufferQueue queue(callback, 40);
  for (unsigned ts = 1; ts <= 31; ++ts) ASSERT_TRUE(Write(queue, P, ts));
  EXPECT_TRUE(callback.Seen().empty());
  ASSERT_TRUE(Write(queue, P, 32));  // finds 31 waiting
  // This write finds 32 waiting, yet the list below still holds a single 1: a stall is reported
  // once, not for each write.
  ASSERT_TRUE(Write(queue, P, 33));
  EXPECT_EQ(callback.Seen(), std::vector<int>{1});
  EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferQueue::WriteQueue", kStall));
  EXPECT_EQ(DrainTimestamps(queue).size(), 33u);
  // Taking out the last item does not count as recovery. State 2 comes only with a read that finds
  // the queue empty, which the reader below provides.
  EXPECT_EQ(callback.Seen(), std::vector<int>{1});

  BlockingCall reader([&] {
    ReadItem item;
    queue.ReadQueue(item);
  });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  queue.ClearAllQueue();
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_EQ(callback.Seen(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferQueue::ReadQueue", kRecovered));

  for (unsigned ts = 1; ts <= 32; ++ts) ASSERT_TRUE(Write(queue, P, ts));
  EXPECT_EQ(callback.Seen(), (std::vector<int>{1, 2, 1}));  // a new stall
}

// Four writers push 8000 items through at most eight records, so they have to block often while
// one reader checks what arrives.
TEST(TimeBufferQueueTest, WritersAndAReaderLoseAndRepeatNothing) {
  constexpr int kWriters = 4;
  constexpr int kItems = 2000;
  TimeBufferQueue queue(8);
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int s = 0; s < kItems; ++s) {
        // The writer goes into the high bits and the sequence into the low 16, which 1999 fits.
        // Writer 2 with sequence 5 gives 131077, and the reader splits it back into 2 and 5.
        const unsigned stamp = static_cast<unsigned>(w << 16 | s);
        // A writer woken after another one took the free record waits again.
        if (!Write(queue, P, stamp, true)) ++failed;
      }
    });
  }
  std::vector<int> next(kWriters, 0);
  bool intact = true;
  ReadItem item;
  // Failed writes never arrive, so they lower the number to wait for; otherwise the reader would
  // wait for items nobody sends.
  for (int received = 0; received < kWriters * kItems - failed;) {
    if (!queue.ReadQueue(item)) {
      ++failed;
      break;
    }
    unsigned payload = 0;
    std::memcpy(&payload, item.data, sizeof payload);
    const int writer = static_cast<int>(item.timestamp >> 16);
    const int sequence = static_cast<int>(item.timestamp & 0xFFFF);
    // Order is required for each writer separately, since the writers interleave freely. A lost
    // item makes the sequence too high, a repeated one too low.
    intact = intact && payload == item.timestamp && sequence == next[writer];
    next[writer] = sequence + 1;
    ++received;
  }
  queue.ClearAllQueue();  // after a failed read, no writer may be left waiting
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(intact);
  EXPECT_EQ(next, std::vector<int>(kWriters, kItems));
  EXPECT_TRUE(queue.IsEmpty());
}

}  // namespace
