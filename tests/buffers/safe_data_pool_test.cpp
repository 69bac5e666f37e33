// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/safe_data_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace {

using rc_test::LogCapture;

// Checks that a frame pool hands out reference-counted frames and takes each back when its last
// reference is released. Tests take frames with GetSafeData, share them with SelfCopy and give
// them up with SelfRelease, and the free count shows whether they came back. This array is only a
// source of bytes; one test rewrites it, so the others must not depend on its contents.
char gBytes[100000] = {1, 2, 3};

TEST(SafeDataPoolTest, ExhaustedFixedPoolReturnsNullUntilAFrameComesBack) {
  LogCapture log;
  SafeDataPool pool(2, 0);
  SafeData* first = pool.GetSafeData(gBytes, 3, 3, 10);
  SafeData* second = pool.GetSafeData(gBytes, 3, 4, 20);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(pool.GetSafeData(gBytes, 3, 4, 30), nullptr);
  EXPECT_TRUE(log.Contains("[ERROR]", "SafeDataPool::GetSafeData", "new SafeData is error!!!!"));
  EXPECT_EQ(pool.GetFreeDateSize(), 0);

  second->SelfRelease();
  SafeData* again = pool.GetSafeData(gBytes, 2, 5, 40);
  EXPECT_EQ(again, second);  // last in, first out
  EXPECT_EQ(again->mSize, 2);
  EXPECT_EQ(again->mType, 5);
  EXPECT_EQ(again->mTs, 40u);
  EXPECT_EQ(again->GetRefCount(), 1);
  first->SelfRelease();
  again->SelfRelease();
  EXPECT_EQ(pool.GetFreeDateSize(), 2);
}

TEST(SafeDataPoolTest, GrowablePoolGrowsByAHundred) {
  // The second argument decides what an empty pool does: 1 lets it grow, 0 makes it return null.
  SafeDataPool pool(1, 1);
  SafeData* first = pool.GetSafeData(gBytes, 1, 2, 0);
  SafeData* second = pool.GetSafeData(gBytes, 1, 2, 0);
  ASSERT_NE(second, nullptr);
  // The second request finds the single frame in use, so the pool grows from 1 to 101; two are
  // out, which leaves 99 free.
  EXPECT_EQ(pool.GetMaxDataSize(), 101);
  EXPECT_EQ(pool.GetFreeDateSize(), 99);
  first->SelfRelease();
  second->SelfRelease();
  EXPECT_EQ(pool.GetFreeDateSize(), 101);
}

TEST(SafeDataPoolTest, CountBelowOneHoldsOneFrame) {
  for (int count : {0, -5}) {
    SafeDataPool pool(count, 0);
    EXPECT_EQ(pool.GetMaxDataSize(), 1);
    SafeData* frame = pool.GetSafeData(gBytes, 1, 2, 0);
    ASSERT_NE(frame, nullptr);
    // A second request proves that one frame exists, not merely that the maximum says so.
    EXPECT_EQ(pool.GetSafeData(gBytes, 1, 2, 0), nullptr);
    frame->SelfRelease();
  }
}

TEST(SafeDataTest, SharedFrameReturnsAfterTheLastRelease) {
  SafeDataPool pool(1, 0);
  SafeData* frame = pool.GetSafeData(gBytes, 3, 3, 7);
  ASSERT_EQ(frame->SelfCopy(), frame);
  EXPECT_EQ(frame->GetRefCount(), 2);
  frame->SelfRelease();
  EXPECT_EQ(pool.GetFreeDateSize(), 0);
  // The size stays while a holder remains and goes to 0 only when the frame returns to the pool.
  EXPECT_EQ(frame->mSize, 3);
  frame->SelfRelease();
  EXPECT_EQ(pool.GetFreeDateSize(), 1);
  EXPECT_EQ(frame->mSize, 0);
}

TEST(SafeDataTest, ReleasingAFreeFrameOnlyLogs) {
  LogCapture log;
  SafeDataPool pool(1, 0);
  SafeData* frame = pool.GetSafeData(gBytes, 3, 3, 7);
  frame->SelfRelease();
  frame->SelfRelease();
  // The extra release must neither take the count to -1 nor put the frame in the free list twice.
  EXPECT_EQ(frame->GetRefCount(), 0);
  EXPECT_EQ(pool.GetFreeDateSize(), 1);
  EXPECT_TRUE(log.Contains("[DEBUG]", "SafeData::SelfRelease", "safe data is already release."));
}

TEST(SafeDataTest, BufferKeepsItsLargestSizeAndCopiesTheBytes) {
  SafeDataPool pool(1, 0);
  // Since 7 is odd, the pattern repeats only after 256 bytes, so shifted bytes would show. Byte 10
  // is 70.
  for (int i = 0; i < 100000; ++i) gBytes[i] = static_cast<char>(i * 7);
  SafeData* frame = pool.GetSafeData(gBytes, 100000, 3, 1);
  EXPECT_EQ(memcmp(frame->mData, gBytes, 100000), 0);
  char* buffer = frame->mData;
  frame->SelfRelease();
  char small[10] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  frame = pool.GetSafeData(small, 10, 4, 2);
  EXPECT_EQ(frame->mData, buffer);  // reused, not shrunk
  EXPECT_EQ(frame->mSize, 10);
  EXPECT_EQ(memcmp(frame->mData, small, 10), 0);
  EXPECT_EQ(frame->mData[10], gBytes[10]);  // capacity kept past the new size
  frame->SelfRelease();
}

TEST(SafeDataPoolTest, BadArgumentsAreRefused) {
  LogCapture log;
  SafeDataPool pool(1, 0);
  EXPECT_EQ(pool.GetSafeData(gBytes, -1, 3, 0), nullptr);
  EXPECT_EQ(pool.GetSafeData(nullptr, 5, 3, 0), nullptr);
  // A refused request must not use up a frame.
  EXPECT_EQ(pool.GetFreeDateSize(), 1);
  SafeData* empty = pool.GetSafeData(nullptr, 0, 1, 0);  // an empty frame is fine
  ASSERT_NE(empty, nullptr);
  empty->SelfRelease();
}

TEST(SafeDataPoolTest, ConcurrentHoldersReturnEveryFrame) {
  SafeDataPool pool(8, 1);
  constexpr int kThreads = 4;
  constexpr int kFrames = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < kFrames; ++i) {
        SafeData* frame = pool.GetSafeData(gBytes, 64 + t, 3, static_cast<uint64_t>(i));
        ASSERT_NE(frame, nullptr);
        // The second reference is taken before the other thread starts; taken inside it, this
        // thread's release could already have returned the frame.
        frame->SelfCopy();
        std::thread other([frame] { frame->SelfRelease(); });
        frame->SelfRelease();
        other.join();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Comparing with the maximum instead of 8 stays right if the pool has grown.
  EXPECT_EQ(pool.GetFreeDateSize(), pool.GetMaxDataSize());
}

}  // namespace
