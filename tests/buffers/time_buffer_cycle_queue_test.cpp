// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/time_buffer_cycle_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/bounded_call.h"
#include "support/log_capture.h"

namespace {

using rc_test::BlockingCall;
using rc_test::LogCapture;

// "TimeBufferCycleQueue clear() called! Size:<n>" as the queue logs it (GBK).
std::string ClearMessage(int size) {
  // The bytes must match the log exactly. The last escape ends before the S, which is not a hex
  // digit.
  return "TimeBufferCycleQueue clear()\xb5\xf7\xd3\xc3\xa3\xa1Size:" + std::to_string(size);
}

// A reader's frame; frees its buffer.
struct ReadFrame : TimeFrame_t {
  // Read leaves the buffer with the caller, so one ReadFrame can serve many reads and frees it
  // once. A copy of the struct would free it a second time.
  ~ReadFrame() { free(data); }
};

bool Write(TimeBufferCycleQueue& queue, const std::string& payload, unsigned ts) {
  return queue.Write(payload.data(), static_cast<int>(payload.size()), ts);
}

std::string ReadPayload(TimeBufferCycleQueue& queue) {
  ReadFrame frame;
  // A marker instead of an assertion lets a failed read show up in the compared lists.
  if (!queue.Read(frame)) return "<failed>";
  return std::string(frame.data, static_cast<size_t>(frame.size));
}

TEST(TimeBufferCycleQueueTest, FullRingOverwritesTheOldestAndKeepsTheNewest) {
  LogCapture log;
  TimeBufferCycleQueue queue(3);
  for (const char* payload : {"A", "B", "C", "D"}) ASSERT_TRUE(Write(queue, payload, 0));
  EXPECT_TRUE(log.Contains("[DEBUG]", "TimeBufferCycleQueue::Write", "TimeBufferCycleQueue is full!"));
  // Clear does not discard frames once something has been written: B, C and D remain, as D has
  // overwritten A in the three slots.
  queue.Clear();
  std::vector<std::string> reads;
  for (int i = 0; i < 2; ++i) reads.push_back(ReadPayload(queue));
  queue.Clear();
  for (int i = 0; i < 3; ++i) reads.push_back(ReadPayload(queue));
  // Reading B and C leaves only D, so the second Clear logs size 1, and D is then returned each
  // time.
  EXPECT_EQ(reads, (std::vector<std::string>{"B", "C", "D", "D", "D"}));
  EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferCycleQueue::Clear", ClearMessage(3)));
  EXPECT_TRUE(log.Contains("[WARN]", "TimeBufferCycleQueue::Clear", ClearMessage(1)));
  EXPECT_TRUE(
      log.Contains("[DEBUG]", "TimeBufferCycleQueue::Read", "TimeBufferCycleQueue has only data!"));
}

TEST(TimeBufferCycleQueueTest, LastFrameIsReadAgainUntilANewerOneArrives) {
  TimeBufferCycleQueue queue(4);
  ASSERT_TRUE(Write(queue, "A", 1));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadPayload(queue), "A");
  ASSERT_TRUE(Write(queue, "B", 2));
  std::vector<std::string> reads;
  for (int i = 0; i < 3; ++i) reads.push_back(ReadPayload(queue));
  // A is still in the ring when B arrives, so it comes once more and is then given up; B stays as
  // the last frame.
  EXPECT_EQ(reads, (std::vector<std::string>{"A", "B", "B"}));
}

TEST(TimeBufferCycleQueueTest, RingOfOneSlotAlwaysHoldsTheNewestFrame) {
  TimeBufferCycleQueue queue(1);
  ASSERT_TRUE(Write(queue, "A", 1));
  ASSERT_TRUE(Write(queue, "B", 2));
  EXPECT_EQ(ReadPayload(queue), "B");
  EXPECT_EQ(ReadPayload(queue), "B");
}

TEST(TimeBufferCycleQueueTest, FirstReadWaitsForTheFirstWrite) {
  TimeBufferCycleQueue queue(3);
  ReadFrame frame;
  bool read = false;
  BlockingCall reader([&] { read = queue.Read(frame); });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  ASSERT_TRUE(Write(queue, "hello", 9));
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue.Clear(); }));
  EXPECT_TRUE(read);
  EXPECT_EQ(std::string(frame.data, static_cast<size_t>(frame.size)), "hello");
  EXPECT_EQ(frame.timestamp, 9u);
}

TEST(TimeBufferCycleQueueTest, ReadWokenWhileEmptyFailsAndLeavesTheRingIntact) {
  LogCapture log;
  TimeBufferCycleQueue queue(2);
  bool read = true;
  BlockingCall reader([&] {
    ReadFrame frame;
    read = queue.Read(frame);
  });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  // Wakes the reader while the ring holds nothing, so its read has to fail.
  queue.Clear();
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue.Clear(); }));
  EXPECT_FALSE(read);
  EXPECT_TRUE(log.Contains("[ERROR]", "TimeBufferCycleQueue::Read", "TimeBufferCycleQueue is Empty"));
  EXPECT_TRUE(log.Contains("[ERROR]", "TimeBufferCycleQueue::Read", "read_buffer->data is NULL"));
  ASSERT_TRUE(Write(queue, "X", 1));
  ASSERT_TRUE(Write(queue, "Y", 2));
  // If the failed read had moved the read position, X would be skipped.
  EXPECT_EQ(ReadPayload(queue), "X");
  EXPECT_EQ(ReadPayload(queue), "Y");
}

TEST(TimeBufferCycleQueueTest, ClearBeforeTheFirstWriteReleasesLaterReadersToo) {
  TimeBufferCycleQueue queue(2);
  // The effect must last: readers that come later fail too, not just one that is already waiting.
  queue.Clear();  // nobody waits yet
  std::atomic<int> failed{0};
  EXPECT_TRUE(rc_test::ReturnsWithin(
      [&] {
        std::vector<std::thread> readers;
        for (int r = 0; r < 3; ++r) {
          readers.emplace_back([&] {
            if (ReadPayload(queue) == "<failed>") ++failed;
          });
        }
        for (std::thread& reader : readers) reader.join();
      },
      [&] { Write(queue, "late", 1); }));
  // Three failures show that the first reader does not use the release up for the others.
  EXPECT_EQ(failed, 3);
  // A write ends that state and reads work normally again.
  ASSERT_TRUE(Write(queue, "A", 1));
  EXPECT_EQ(ReadPayload(queue), "A");
}

TEST(TimeBufferCycleQueueTest, BuffersGrowForLargerFramesOnly) {
  TimeBufferCycleQueue queue(1);
  ReadFrame frame;
  const std::string big(5000, 'b');
  ASSERT_TRUE(Write(queue, "small", 1));
  ASSERT_TRUE(queue.Read(frame));
  // The buffer is made exactly as large as the frame, 5 bytes for "small".
  EXPECT_EQ(frame.capacity, 5);
  ASSERT_TRUE(Write(queue, big, 2));
  ASSERT_TRUE(queue.Read(frame));
  EXPECT_EQ(frame.capacity, 5000);
  EXPECT_EQ(std::string(frame.data, 5000), big);
  // Kept to show that the 4-byte frame goes into the same 5000-byte buffer, with only size going
  // down.
  char* buffer = frame.data;
  ASSERT_TRUE(Write(queue, "tiny", 3));
  ASSERT_TRUE(queue.Read(frame));
  EXPECT_EQ(frame.data, buffer);
  EXPECT_EQ(frame.capacity, 5000);
  EXPECT_EQ(frame.size, 4);
  EXPECT_EQ(std::string(frame.data, 4), "tiny");
}

TEST(TimeBufferCycleQueueTest, RefusesARingBelowOneSlotAndEmptyFrames) {
  LogCapture log;
  for (int capacity : {0, -3}) {
    TimeBufferCycleQueue queue(capacity);
    EXPECT_FALSE(Write(queue, "A", 1));
    ReadFrame frame;
    EXPECT_FALSE(queue.Read(frame));  // at once, without waiting
  }
  EXPECT_TRUE(log.Contains("[ERROR]", "", "TimeBufferCycleQueue init failed!"));
  TimeBufferCycleQueue queue(2);
  EXPECT_FALSE(queue.Write(nullptr, 3, 1));
  EXPECT_FALSE(queue.Write("A", 0, 1));
  // The refused writes must not have taken a slot, so the first read gives A.
  ASSERT_TRUE(Write(queue, "A", 1));
  EXPECT_EQ(ReadPayload(queue), "A");
}

TEST(TimeBufferCycleQueueTest, ConcurrentReaderSeesWholeFramesInOrder) {
  constexpr unsigned kFrames = 5000;
  TimeBufferCycleQueue queue(4);
  std::thread writer([&] {
    for (unsigned ts = 1; ts <= kFrames; ++ts) {
      // Length and fill byte both follow from the timestamp, so the reader can rebuild the
      // payload: 130 gives 64 + 2 = 66 bytes of value 130. A frame mixed from two writes would not
      // match.
      const std::string payload(64 + ts % 64, static_cast<char>(ts));
      ASSERT_TRUE(Write(queue, payload, ts));
    }
  });
  ReadFrame frame;
  unsigned last = 0;
  bool intact = true;
  // The writer may overwrite unread frames, but the newest one stays in the ring, so the reader
  // does reach the last timestamp.
  while (last < kFrames) {
    if (!queue.Read(frame)) continue;
    const std::string expected(64 + frame.timestamp % 64, static_cast<char>(frame.timestamp));
    // Equal timestamps are allowed because the last frame is returned again until a newer one
    // arrives.
    intact = intact && frame.timestamp >= last &&
             std::string(frame.data, static_cast<size_t>(frame.size)) == expected;
    last = frame.timestamp;
  }
  writer.join();
  EXPECT_TRUE(intact);
}

}  // namespace
