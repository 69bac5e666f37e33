// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/safe_data_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <vector>

#include "support/bounded_call.h"
#include "support/log_capture.h"

namespace {

using rc_test::BlockingCall;
using rc_test::LogCapture;

class SafeDataQueueCloseTest : public ::testing::Test {
 protected:
  ~SafeDataQueueCloseTest() override {
    queue_.Reset(true);
    EXPECT_EQ(pool_.GetFreeDateSize(), pool_.GetMaxDataSize()) << "a frame did not come back";
  }

  SafeData* Frame(int type = KD_FRAME_P) {
    char bytes[4] = {1, 2, 3, 4};
    return pool_.GetSafeData(bytes, sizeof bytes, type, 0);
  }

  SafeDataPool pool_{8, 0};
  SafeDataQueue queue_{nullptr, 0.5f, 0.8f, 2};
};

// Readers waiting when Close comes and readers calling after it return at once, with a debug
// line and no error line.
TEST_F(SafeDataQueueCloseTest, EveryReaderNowAndLaterReturnsNullAtOnce) {
  LogCapture log;
  queue_.SetTag("q");
  std::vector<std::unique_ptr<BlockingCall>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(
        std::make_unique<BlockingCall>([this] { EXPECT_EQ(queue_.ReadQueue(true), nullptr); }));
  }
  for (auto& reader : waiting) ASSERT_TRUE(reader->WaitUntilBlocked());
  queue_.Close();
  for (auto& reader : waiting) EXPECT_TRUE(reader->ReturnsWithin([] {}));

  // A reader that starts after Close does not wait the 15 s.
  EXPECT_TRUE(rc_test::ReturnsWithin([this] { EXPECT_EQ(queue_.ReadQueue(true), nullptr); },
                                     [] {}, std::chrono::milliseconds(1000)));
  EXPECT_EQ(queue_.ReadQueue(false), nullptr);
  EXPECT_TRUE(queue_.IsClosed());
  EXPECT_FALSE(log.Contains("[ERROR]", "", ""));
  EXPECT_TRUE(log.Contains("[DEBUG]", "", "q ReadQueue: the queue is closed"));
}

// A push into a closed queue is refused and leaves the frame with the caller; a writer blocked
// on a full queue is released the same way.
TEST_F(SafeDataQueueCloseTest, PushesAreRefusedAndTheCallerKeepsItsReference) {
  ASSERT_TRUE(queue_.PushQueue(Frame(), ACTION_DROP_FAILD_WAIT));
  ASSERT_TRUE(queue_.PushQueue(Frame(), ACTION_DROP_FAILD_WAIT));
  SafeData* blockedFrame = Frame();
  bool blockedResult = true;
  BlockingCall writer(
      [&] { blockedResult = queue_.PushQueue(blockedFrame, ACTION_DROP_FAILD_WAIT); });
  ASSERT_TRUE(writer.WaitUntilBlocked());
  queue_.Close();
  EXPECT_TRUE(writer.ReturnsWithin([] {}));
  EXPECT_FALSE(blockedResult);
  EXPECT_EQ(blockedFrame->GetRefCount(), 1);

  for (BUFFER_FULL_ACTION action :
       {ACTION_DROP_FAILD_WAIT, ACTION_DROP_FAILD_RETURN, ACTION_DROP_FAILD_EXPAND}) {
    SafeData* frame = Frame(KD_FRAME_I);
    EXPECT_FALSE(queue_.PushQueue(frame, action)) << action;
    EXPECT_EQ(frame->GetRefCount(), 1);
    frame->SelfRelease();
  }
  EXPECT_EQ(queue_.GetQueueSize(), 0);
  blockedFrame->SelfRelease();
}

// Frames queued at Close go back to their pool and are counted; the counts and the policy stay,
// frames handed in by PushFrontList2Queue are released, and Reset opens the queue again.
TEST_F(SafeDataQueueCloseTest, QueuedFramesAreReleasedAndCountedUntilReset) {
  queue_.SetFrameDropType(DROP_ALL_B);
  ASSERT_TRUE(queue_.PushQueue(Frame(), ACTION_DROP_FAILD_RETURN));
  ASSERT_TRUE(queue_.PushQueue(Frame(), ACTION_DROP_FAILD_RETURN));
  ASSERT_EQ(pool_.GetFreeDateSize(), 6);
  queue_.Close();
  EXPECT_EQ(pool_.GetFreeDateSize(), 8);
  EXPECT_EQ(queue_.GetClearDropCount(), 2);
  EXPECT_EQ(queue_.GetFrameDropType(), DROP_ALL_B);

  std::list<SafeData*> late{Frame(), Frame()};
  queue_.PushFrontList2Queue(&late);
  EXPECT_EQ(queue_.GetQueueSize(), 0);
  EXPECT_EQ(pool_.GetFreeDateSize(), 8);
  EXPECT_EQ(queue_.GetClearDropCount(), 4);

  queue_.Close();  // closing again changes nothing
  EXPECT_TRUE(queue_.IsClosed());

  queue_.Reset(false);
  EXPECT_FALSE(queue_.IsClosed());
  EXPECT_EQ(queue_.GetFrameDropType(), DROP_ALL_B);
  EXPECT_EQ(queue_.GetClearDropCount(), 4);
  ASSERT_TRUE(queue_.PushQueue(Frame(), ACTION_DROP_FAILD_RETURN));
  SafeData* read = queue_.ReadQueue(false);
  ASSERT_NE(read, nullptr);
  read->SelfRelease();
  // SetFrameDropType on a closed queue keeps it closed.
  queue_.Close();
  queue_.SetFrameDropType(DROP_GOPS);
  EXPECT_TRUE(queue_.IsClosed());
  EXPECT_EQ(queue_.GetFrameDropType(), DROP_GOPS);
}

// A sender that reads with wait while a producer pushes ends at Close with every frame either
// read or back in its pool.
TEST_F(SafeDataQueueCloseTest, SenderAndProducerStopCleanly) {
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 4);
  std::atomic<int> read{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (SafeData* frame = queue.ReadQueue(true)) {
      ++read;
      frame->SelfRelease();
    }
  });
  std::thread producer([&] {
    while (!stop) {
      SafeData* frame = Frame();
      if (frame == nullptr) continue;
      if (!queue.PushQueue(frame, ACTION_DROP_FAILD_WAIT)) frame->SelfRelease();
    }
  });
  rc_test::WaitUntil([&] { return read > 50; }, std::chrono::seconds(5));
  queue.Close();
  EXPECT_TRUE(rc_test::ReturnsWithin([&] { sender.join(); }, [&] { queue.Close(); }));
  stop = true;
  producer.join();
  EXPECT_GT(read, 50);
  EXPECT_EQ(queue.GetQueueSize(), 0);
}

}  // namespace
