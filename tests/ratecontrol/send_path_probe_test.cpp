// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/send_path_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/support/wait.h"
#include "rate_control/foundation/clock.h"

namespace {

// What the probe reports, through both interfaces.
struct Figures {
  int64_t bytesSent;
  int64_t bytesWaiting;
  int ageMs;
  bool keyFrameWaiting;
  int framesWaiting;
  int keyFramesWaiting;
};

bool operator==(const Figures& a, const Figures& b) {
  return a.bytesSent == b.bytesSent && a.bytesWaiting == b.bytesWaiting && a.ageMs == b.ageMs &&
         a.keyFrameWaiting == b.keyFrameWaiting && a.framesWaiting == b.framesWaiting &&
         a.keyFramesWaiting == b.keyFramesWaiting;
}

void PrintTo(const Figures& f, std::ostream* os) {
  *os << "{sent " << f.bytesSent << ", waiting " << f.bytesWaiting << ", age " << f.ageMs
      << ", key " << f.keyFrameWaiting << ", frames " << f.framesWaiting << ", keys "
      << f.keyFramesWaiting << "}";
}

class SendPathProbeTest : public ::testing::Test {
 protected:
  ~SendPathProbeTest() override { queue.Reset(true); }

  void Push(int type, int size, uint64_t ts) {
    std::vector<char> bytes(static_cast<size_t>(size), 'x');
    SafeData* frame = pool.GetSafeData(bytes.data(), size, type, ts);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN));
  }

  // Reads the oldest frame and starts sending it, as a sender does.
  void BeginNext() {
    SafeData* frame = queue.ReadQueue(false);
    ASSERT_NE(frame, nullptr);
    probe.BeginSend(frame);
    frame->SelfRelease();
  }

  Figures Read() {
    kelda::AdaptiveRateSample sample;
    EXPECT_TRUE(probe.ReadSendPath(&sample));
    const Figures figures{sample.bytesSent,         sample.bytesWaiting,
                          sample.oldestWaitingAgeMs, sample.keyFrameWaiting,
                          probe.GetQueueDataSize(),  probe.GetKeyFrameInBuffer()};
    // RateControl's figures are the same ones, clamped to int.
    EXPECT_EQ(probe.GetBytesInBuffer(), sample.bytesWaiting);
    EXPECT_EQ(probe.GetDelayMsInBuffer(), sample.oldestWaitingAgeMs);
    EXPECT_EQ(probe.GetMaxSize(), 10);
    return figures;
  }

  kelda::ManualClock clock{0};
  SafeDataPool pool{16, 0};
  SafeDataQueue queue{nullptr, 0.5f, 0.8f, 10};
  kelda::SendPathProbe probe{&queue};
};

// One sender's run through a queue of an I frame and two P frames, 40 ms apart: what waits is
// the queue plus the unsent part of the frame in flight, whose age runs on the clock.
TEST_F(SendPathProbeTest, FiguresFollowTheQueueAndTheFrameInFlight) {
  EXPECT_EQ(Read(), (Figures{0, 0, 0, false, 0, 0}));
  Push(KD_FRAME_I, 1000, 100);
  Push(KD_FRAME_P, 200, 140);
  Push(KD_FRAME_P, 300, 180);
  EXPECT_EQ(Read(), (Figures{0, 1500, 80, true, 3, 1}));

  BeginNext();  // the I frame
  probe.Sent(400);
  EXPECT_EQ(Read(), (Figures{400, 1100, 80, true, 3, 1})) << "span from the frame in flight";
  clock.Advance(250);
  EXPECT_EQ(Read(), (Figures{400, 1100, 250, true, 3, 1})) << "the time it has been in flight";
  probe.Sent(700);  // the rest and 100 bytes of a header
  EXPECT_EQ(Read(), (Figures{1100, 500, 40, false, 2, 0}));
  probe.EndSend();  // nothing of it was left
  EXPECT_EQ(Read(), (Figures{1100, 500, 40, false, 2, 0}));

  BeginNext();  // a P frame, ended without Sent
  probe.EndSend();
  EXPECT_EQ(Read(), (Figures{1300, 300, 0, false, 1, 0}));

  BeginNext();  // the last P frame, then the next BeginSend without EndSend
  probe.Sent(-5);
  probe.Sent(100);
  EXPECT_EQ(Read(), (Figures{1400, 200, 0, false, 1, 0}));
  probe.BeginSend(nullptr);
  EXPECT_EQ(Read(), (Figures{1600, 0, 0, false, 0, 0}));
}

// The counter of sent bytes never goes back, even past INT64_MAX; RateControl's byte figure
// stops at INT_MAX.
TEST_F(SendPathProbeTest, CountsSaturateInsteadOfWrapping) {
  probe.Sent(INT64_MAX - 10);
  probe.Sent(100);
  kelda::AdaptiveRateSample sample;
  ASSERT_TRUE(probe.ReadSendPath(&sample));
  EXPECT_EQ(sample.bytesSent, INT64_MAX);
  EXPECT_FALSE(probe.ReadSendPath(nullptr));
}

// A link in virtual time: an encoder that makes 25 frames a second at the controller's target
// (a key frame of six frames' weight every 50), pushed into the queue; a sender that hands the
// waiting bytes to the network at the link's rate, through the probe alone.
class VirtualPublisher : public kelda::AdaptiveRateSink {
 public:
  explicit VirtualPublisher(double linkKbps) : mLinkKbps(linkKbps) {}

  void OnTargetBitrate(int kbps) override { mTargetKbps = kbps; }
  int TargetKbps() const { return mTargetKbps; }
  void SetLinkKbps(double kbps) { mLinkKbps = kbps; }

  void Step(uint64_t nowMs, uint64_t stepMs, SafeDataPool* pool, SafeDataQueue* queue,
            kelda::SendPathProbe* probe) {
    for (; mNextFrameMs <= nowMs; mNextFrameMs += 40, ++mFrameIndex) {
      const bool key = mFrameIndex % 50 == 0;
      const double gopBytes = mTargetKbps * 1000.0 / 8 * 2.0;  // 50 frames: 2 s
      const int size = std::max(1, static_cast<int>(gopBytes * (key ? 6 : 1) / 55));
      mBytes.resize(static_cast<size_t>(size));
      SafeData* frame = pool->GetSafeData(mBytes.data(), size, key ? KD_FRAME_I : KD_FRAME_P,
                                          nowMs);
      if (frame != nullptr && !queue->PushQueue(frame, ACTION_DROP_FAILD_RETURN)) {
        frame->SelfRelease();
      }
    }
    mBudget += mLinkKbps * 1000.0 / 8 * static_cast<double>(stepMs) / 1000;
    while (mBudget >= 1) {
      if (mLeft == 0) {
        if (queue->GetQueueSize() == 0) break;
        SafeData* frame = queue->ReadQueue(false);
        probe->BeginSend(frame);
        mLeft = frame->mSize;
        frame->SelfRelease();
      }
      const int64_t piece = std::min<int64_t>(mLeft, static_cast<int64_t>(mBudget));
      probe->Sent(piece);
      mLeft -= piece;
      mBudget -= static_cast<double>(piece);
      if (mLeft == 0) probe->EndSend();
    }
    if (queue->GetQueueSize() == 0 && mLeft == 0) mBudget = 0;  // an idle link saves nothing
  }

 private:
  double mLinkKbps;
  int mTargetKbps = 0;
  uint64_t mNextFrameMs = 0;
  int mFrameIndex = 0;
  std::vector<char> mBytes;
  double mBudget = 0;
  int64_t mLeft = 0;
};

// AdaptiveRateControl over the probe, with no probe of the host's own, follows the link down
// and up again.
TEST(SendPathProbeControlTest, AdaptiveRateControlFollowsTheLinkThroughTheProbe) {
  kelda::ManualClock clock{0};
  SafeDataPool pool(64, 1);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 500);
  kelda::SendPathProbe probe(&queue);
  VirtualPublisher publisher(1500);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe);
  control.SetSink(&publisher);
  kelda::AdaptiveRateSettings settings;
  settings.minKbps = 100;
  settings.maxKbps = 5000;
  settings.startKbps = 800;
  std::string error;
  ASSERT_TRUE(control.Start(settings, &error)) << error;
  clock.Advance(0);
  const auto run = [&](uint64_t ms) {
    for (uint64_t elapsed = 0; elapsed < ms; elapsed += 10) {
      publisher.Step(clock.NowMs(), 10, &pool, &queue, &probe);
      clock.Advance(10);
    }
  };
  run(30000);
  EXPECT_GT(publisher.TargetKbps(), 1500 * 0.9);
  EXPECT_LT(publisher.TargetKbps(), 1500 * 1.05);
  publisher.SetLinkKbps(600);
  run(3000);
  EXPECT_LT(publisher.TargetKbps(), 600 * 1.05);
  EXPECT_GT(publisher.TargetKbps(), 600 * 0.7);
  publisher.SetLinkKbps(2000);
  run(20000);
  EXPECT_GT(publisher.TargetKbps(), 2000 * 0.9);
  EXPECT_LT(publisher.TargetKbps(), 2000 * 1.05);
  control.Stop();
  queue.Reset(true);
}

class RecordingEncoder : public EnocoderRateController {
 public:
  bool AdjustBitrate(int) override { return true; }
  void OnPushBufferInfo(PushBufferInfo info) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mInfos.push_back(info);
  }
  std::vector<PushBufferInfo> Infos() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mInfos;
  }

 private:
  std::mutex mMutex;
  std::vector<PushBufferInfo> mInfos;
};

// RateControl reads the same figures through the probe's BufferState.
TEST(SendPathProbeControlTest, RateControlReadsTheProbesFigures) {
  kelda::ManualClock clock{0};
  SafeDataPool pool(8, 0);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 20);
  kelda::SendPathProbe probe(&queue);
  char bytes[500] = {};
  for (uint64_t ts : {0, 300, 600}) {
    SafeData* frame = pool.GetSafeData(bytes, 500, ts == 0 ? KD_FRAME_I : KD_FRAME_P, ts);
    ASSERT_TRUE(queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN));
  }
  RecordingEncoder encoder;
  RateControl control;
  control.SetBufferState(&probe);
  control.SetEncoder(&encoder);
  ASSERT_TRUE(control.Start());
  clock.Advance(0);
  control.Stop();
  const std::vector<PushBufferInfo> infos = encoder.Infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].maxSize, 20);
  EXPECT_EQ(infos[0].bytesInBuffer, 1500);
  EXPECT_EQ(infos[0].delayMsInBuffer, 600);
  EXPECT_EQ(infos[0].keyFrameInBuffer, 1);
  EXPECT_EQ(infos[0].queueDataSize, 3);
  queue.Reset(true);
}

// A producer, a sender and both controllers' threads at once, in real time (TSan checks the
// probe's locking): every byte read out of the queue is counted as sent.
TEST(SendPathProbeThreadsTest, ProducerSenderAndControllersRunTogether) {
  SafeDataPool pool(32, 1);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 64);
  kelda::SendPathProbe probe(&queue);
  VirtualPublisher sink(0);
  kelda::AdaptiveRateControl adaptive;
  adaptive.SetProbe(&probe);
  adaptive.SetSink(&sink);
  kelda::AdaptiveRateSettings settings;
  settings.tickMs = 2;
  ASSERT_TRUE(adaptive.Start(settings));
  RecordingEncoder encoder;
  RateControl control;
  control.SetBufferState(&probe);
  control.SetEncoder(&encoder);
  ASSERT_TRUE(control.Start());

  std::atomic<bool> stop{false};
  std::atomic<int64_t> read{0};
  std::thread producer([&] {
    char bytes[700] = {};
    for (int i = 0; !stop; ++i) {
      SafeData* frame = pool.GetSafeData(bytes, 100 + i % 600, 3 + i % 3,
                                         static_cast<uint64_t>(i) * 10);
      if (frame != nullptr && !queue.PushQueue(frame, ACTION_DROP_FAILD_WAIT)) {
        frame->SelfRelease();
      }
    }
  });
  std::thread sender([&] {
    while (SafeData* frame = queue.ReadQueue(true)) {
      probe.BeginSend(frame);
      read += frame->mSize;
      probe.Sent(frame->mSize / 2);
      if (frame->mType == KD_FRAME_B) probe.Sent(frame->mSize - frame->mSize / 2);
      probe.EndSend();
      frame->SelfRelease();
    }
  });
  EXPECT_TRUE(rc_test::WaitUntil([&] { return !encoder.Infos().empty() && read > 100000; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queue.Close();
  sender.join();
  stop = true;
  producer.join();
  adaptive.Stop();
  control.Stop();
  kelda::AdaptiveRateSample sample;
  ASSERT_TRUE(probe.ReadSendPath(&sample));
  EXPECT_EQ(sample.bytesSent, read.load());
  EXPECT_EQ(sample.bytesWaiting, 0);
  queue.Reset(true);
}

}  // namespace
