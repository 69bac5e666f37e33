// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/buffer_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "support/bounded_call.h"
#include "support/log_capture.h"

namespace {

using rc_test::BlockingCall;
using rc_test::LogCapture;

TEST(BufferQueueTest, CreatesUnitsUpToTheCapThenWaitsForAFreedOne) {
  LogCapture log;
  BufferQueue queue(4096L, 2);
  EXPECT_EQ(queue.GetBufferSize(), 4096L);
  EXPECT_EQ(queue.GetQueueSize(), 2);
  DataUnit* first = queue.MallocDataUnit(100, false);
  DataUnit* second = queue.MallocDataUnit(100, false);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->capacity, 100u);
  EXPECT_EQ(first->timestamp, 0u);
  EXPECT_FALSE(first->isKey);
  EXPECT_EQ(queue.MallocDataUnit(100, false), nullptr);

  DataUnit* third = nullptr;
  BlockingCall producer([&] { third = queue.MallocDataUnit(100, true); });
  EXPECT_TRUE(producer.WaitUntilBlocked());
  queue.FreeDataUnit(second);
  EXPECT_TRUE(producer.ReturnsWithin([&] { queue.Flush(); }));
  EXPECT_EQ(third, second);
  EXPECT_TRUE(log.Contains("[WARN]", "BufferQueue::MallocDataUnit", "MallocDataUnit is block"));
  queue.FreeDataUnit(first);
  queue.FreeDataUnit(third);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 2);
}

TEST(BufferQueueTest, RecycledUnitGrowsOnlyForALargerRequest) {
  // A cap of one forces the later requests onto this same unit, so its capacity and fields can be
  // followed from case to case.
  BufferQueue queue(0L, 1);
  DataUnit* unit = queue.MallocDataUnit(10, false);
  ASSERT_NE(unit, nullptr);
  unit->timestamp = 77;
  unit->isKey = true;
  unit->userValue = -5;
  queue.FreeDataUnit(unit);
  struct Case {
    long size;
    uint64_t capacity;
  };
  // The cases share one unit and depend on their order: 5 fits in the original 10, 1000 grows the
  // buffer, and 999 and 0 then leave it at 1000.
  for (const Case& c : {Case{5, 10}, Case{1000, 1000}, Case{999, 1000}, Case{0, 1000}}) {
    DataUnit* again = queue.MallocDataUnit(c.size, false);
    ASSERT_EQ(again, unit);
    EXPECT_EQ(again->capacity, c.capacity) << c.size;
    std::memset(again->data, 0xAB, static_cast<size_t>(c.size));  // the buffer really holds it
    // Recycling leaves the old timestamp, key flag and user value in place, so a producer has to
    // set them itself.
    EXPECT_EQ(again->timestamp, 77u);
    EXPECT_TRUE(again->isKey);
    EXPECT_EQ(again->userValue, -5);
    queue.FreeDataUnit(again);
  }
  // A negative size is refused without using up the free unit, so the count stays at one.
  EXPECT_EQ(queue.MallocDataUnit(-1, false), nullptr);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 1);
}

TEST(BufferQueueTest, DataUnitsComeOutInArrivalOrder) {
  BufferQueue queue(0L, 3);
  EXPECT_EQ(queue.GetDataUnit(false), nullptr);
  for (uint64_t ts : {1, 2, 3}) {
    DataUnit* unit = queue.MallocDataUnit(8, false);
    unit->timestamp = ts;
    EXPECT_EQ(queue.PutDataUnit(unit), 1);
  }
  EXPECT_EQ(queue.PutDataUnit(nullptr), 0);
  EXPECT_EQ(queue.GetDataUnitCnt(), 3);
  for (uint64_t ts : {1, 2, 3}) {
    DataUnit* unit = queue.GetDataUnit(false);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->timestamp, ts);
    queue.FreeDataUnit(unit);
  }
  EXPECT_EQ(queue.GetDataUnitCnt(), 0);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 3);
}

TEST(BufferQueueTest, BlockingGetReturnsWhenAUnitIsPut) {
  BufferQueue queue(0L, 1);
  DataUnit* got = nullptr;
  BlockingCall consumer([&] { got = queue.GetDataUnit(true); });
  EXPECT_TRUE(consumer.WaitUntilBlocked());
  DataUnit* unit = queue.MallocDataUnit(1, false);
  queue.PutDataUnit(unit);
  EXPECT_TRUE(consumer.ReturnsWithin([&] { queue.Flush(); }));
  EXPECT_EQ(got, unit);
  queue.FreeDataUnit(unit);
}

TEST(BufferQueueTest, HeadTailAndKeyTimestamps) {
  struct Case {
    std::vector<std::pair<uint64_t, bool>> units;  // timestamp, key
    uint64_t head, tail, key;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{{10, false}, {20, true}, {30, true}}, 10, 30, 20},
      {{{10, false}, {20, false}}, 10, 20, 0},
  };
  for (const Case& c : cases) {
    BufferQueue queue(0L, 3);
    for (const auto& [ts, key] : c.units) {
      DataUnit* unit = queue.MallocDataUnit(1, false);
      unit->timestamp = ts;
      unit->isKey = key;
      queue.PutDataUnit(unit);
    }
    EXPECT_EQ(queue.GetHeadTimestamp(), c.head);
    EXPECT_EQ(queue.GetTailTimestamp(), c.tail);
    // The key timestamp is that of the oldest key unit: 20, not 30, in the second case. It is 0
    // when no queued unit is a key.
    EXPECT_EQ(queue.GetKeyUnitTimestap(), c.key);
    queue.SetPerItemTimestamp(5);
    EXPECT_EQ(queue.GetTailTimestamp(), c.units.empty() ? 0u : 5u);
  }
}

TEST(BufferQueueTest, FlushReleasesEveryWaiterAndResetRecyclesQueuedUnits) {
  BufferQueue queue(0L, 2);
  DataUnit* queued = queue.MallocDataUnit(1, false);
  queued->timestamp = 9;
  queued->isKey = true;
  queue.PutDataUnit(queued);
  DataUnit* held = queue.MallocDataUnit(1, false);  // the cap is reached

  BufferQueue emptyQueue(0L, 1);
  DataUnit* heldToo = emptyQueue.MallocDataUnit(1, false);
  BlockingCall producer([&] { EXPECT_EQ(queue.MallocDataUnit(1, true), nullptr); });
  BlockingCall consumer([&] { EXPECT_EQ(emptyQueue.GetDataUnit(true), nullptr); });
  EXPECT_TRUE(producer.WaitUntilBlocked());
  EXPECT_TRUE(consumer.WaitUntilBlocked());
  queue.Flush();
  emptyQueue.Flush();
  producer.Join();
  consumer.Join();

  EXPECT_EQ(queue.GetDataUnit(true), nullptr);  // at once, though a unit is queued
  EXPECT_EQ(queue.GetKeyUnitTimestap(), 0u);
  queue.SetPerItemTimestamp(1);
  EXPECT_EQ(queue.GetHeadTimestamp(), 9u);
  queue.FreeDataUnit(held);
  EXPECT_EQ(queue.MallocDataUnit(1, true), nullptr);  // freed units are not reused
  queue.SetQueueSize(3);
  DataUnit* created = queue.MallocDataUnit(1, false);  // but new ones are still made
  ASSERT_NE(created, nullptr);
  queue.FreeDataUnit(created);

  queue.Reset();
  EXPECT_EQ(queue.GetDataUnitCnt(), 0);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 3);
  DataUnit* reused = queue.MallocDataUnit(1, false);
  EXPECT_NE(reused, nullptr);
  queue.FreeDataUnit(reused);
  emptyQueue.Reset();
  emptyQueue.FreeDataUnit(heldToo);
}

TEST(BufferQueueTest, LoweredCapCreatesNothingUntilRaised) {
  LogCapture log;
  BufferQueue queue(0L, 2);
  DataUnit* units[2] = {queue.MallocDataUnit(1, false), queue.MallocDataUnit(1, false)};
  queue.SetQueueSize(1);
  EXPECT_TRUE(log.Contains("[WARN]", "BufferQueue::SetQueueSize", " will strict queue"));
  for (DataUnit* unit : units) queue.FreeDataUnit(unit);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 2);  // nothing freed
  // The cap limits creation, not reuse: with the cap at 1 both existing units go out again, and
  // the third request finds neither a free unit nor room to make one.
  DataUnit* a = queue.MallocDataUnit(1, false);
  DataUnit* b = queue.MallocDataUnit(1, false);
  EXPECT_EQ(queue.MallocDataUnit(1, false), nullptr);
  queue.SetQueueSize(3);
  DataUnit* c = queue.MallocDataUnit(1, false);
  EXPECT_NE(c, nullptr);
  for (DataUnit* unit : {a, b, c}) queue.FreeDataUnit(unit);

  uint64_t dropped = 123;
  EXPECT_EQ(queue.DropUnit(1, 2, dropped), 0);
  EXPECT_EQ(dropped, 123u);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 3);
}

TEST(BufferQueueTest, SecondFreeOfAUnitIsIgnored) {
  LogCapture log;
  BufferQueue queue(0, 4);
  DataUnit* unit = queue.MallocDataUnit(16, false);
  ASSERT_NE(unit, nullptr);
  queue.FreeDataUnit(unit);
  queue.FreeDataUnit(unit);
  EXPECT_EQ(queue.GetFreeUnitCnt(), 1);
  char expected[64];
  std::snprintf(expected, sizeof expected, "DataUnit %p is already free, ignored",
                static_cast<void*>(unit));
  EXPECT_TRUE(log.Contains("[ERROR]", "BufferQueue::FreeDataUnit", expected));
  // The next two producers get two different units.
  DataUnit* first = queue.MallocDataUnit(16, false);
  // If the second free had listed the unit twice, this request would return the same pointer as
  // the one before.
  DataUnit* second = queue.MallocDataUnit(16, false);
  EXPECT_NE(first, second);
  queue.FreeDataUnit(first);
  queue.FreeDataUnit(second);
}

TEST(BufferQueueTest, DestructionFreesQueuedAndFreeUnits) {
  // The leak checker of the sanitizer build sees anything left behind.
  BufferQueue queue(0L, 4);
  queue.PutDataUnit(queue.MallocDataUnit(64, false));
  queue.FreeDataUnit(queue.MallocDataUnit(64, false));
}

TEST(BufferQueueTest, ProducersAndAConsumerLoseAndRepeatNothing) {
  constexpr int kProducers = 4;
  constexpr int kUnits = 2000;
  BufferQueue queue(0L, 4);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int s = 0; s < kUnits; ++s) {
        DataUnit* unit = queue.MallocDataUnit(16, true);
        ASSERT_NE(unit, nullptr);
        // The producer goes in the high half and the sequence number in the low half: producer 2,
        // sequence 5 becomes 0x200000005. The buffer gets the same value, so a mix-up between a
        // unit and its data would show.
        unit->userValue = (static_cast<int64_t>(p) << 32) | s;
        std::memcpy(unit->data, &unit->userValue, sizeof unit->userValue);
        queue.PutDataUnit(unit);
      }
    });
  }
  // next[p] is the sequence number expected next from producer p. Producers may interleave freely,
  // but the units of one producer have to arrive in its own order.
  std::vector<int> next(kProducers, 0);
  bool intact = true;
  for (int received = 0; received < kProducers * kUnits; ++received) {
    DataUnit* unit = queue.GetDataUnit(true);
    ASSERT_NE(unit, nullptr);
    int64_t payload = 0;
    std::memcpy(&payload, unit->data, sizeof payload);
    const int producer = static_cast<int>(unit->userValue >> 32);
    const int sequence = static_cast<int>(unit->userValue & 0xFFFFFFFF);
    intact = intact && payload == unit->userValue && sequence == next[producer];
    next[producer] = sequence + 1;
    queue.FreeDataUnit(unit);
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(intact);
  EXPECT_EQ(next, std::vector<int>(kProducers, kUnits));
  EXPECT_EQ(queue.GetFreeUnitCnt(), 4);
}

}  // namespace
