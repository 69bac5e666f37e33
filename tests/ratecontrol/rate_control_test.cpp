// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

#include "foundation/message_recorder.h"
#include "support/log_capture.h"

namespace {

// Tests a controller that reads five figures of a push buffer once a second and asks an encoder to
// raise, keep or lower its bitrate. A fake probe supplies the figures and a fake encoder records
// what reaches it, while a manual clock sets off the ticks. Figures pass from the probe through
// the controller to the encoder, and the tests compare the recorded decisions, times and log
// messages. A decision depends on the present figures, the byte and key frame counts of the last
// valid tick, and a memory of recent lowerings, so the order of ticks matters. The last test runs
// in real time to check the locking.
constexpr int kNoDecision = -1;

// Hands out the figures the test sets and records the order of the probe's calls. The
// controller reads it on its own thread between the test's ManualClock advances.
class FakeBufferState : public BufferState {
 public:
  // The default is a plain keep: 200 of 1000 is a fifth full, and 400 ms is neither short nor
  // long.
  PushBufferInfo next{1000, 1000, 400, 1, 200};
  std::vector<std::string> calls;

  int GetQueueDataSize() override { return Read("queueDataSize", next.queueDataSize); }
  int GetMaxSize() override { return Read("maxSize", next.maxSize); }
  int GetDelayMsInBuffer() override { return Read("delayMsInBuffer", next.delayMsInBuffer); }
  int GetBytesInBuffer() override { return Read("bytesInBuffer", next.bytesInBuffer); }
  int GetKeyFrameInBuffer() override { return Read("keyFrameInBuffer", next.keyFrameInBuffer); }

 private:
  // Each getter goes through here, so a figure read twice, or in another order, shows up in
  // `calls`.
  int Read(const char* name, int value) {
    calls.push_back(name);
    return value;
  }
};

// Stands in for the encoder and keeps everything it is given. The vectors are filled on the
// controller's thread without a lock, so a test may read them only when no tick is running, as
// after an Advance.
class FakeEncoder : public EnocoderRateController {
 public:
  // Atomic because the test's thread sets it while the controller's thread may read it. When
  // false, a decision is still recorded but reported as refused.
  std::atomic<bool> accept{true};
  std::vector<int> decisions;
  std::vector<PushBufferInfo> infos;
  std::vector<uint64_t> infoTimesMs;
  std::function<void()> onInfo;  // runs inside OnPushBufferInfo, on the tick's thread

  bool AdjustBitrate(int decision) override {
    decisions.push_back(decision);
    return accept;
  }
  void OnPushBufferInfo(PushBufferInfo info) override {
    infos.push_back(info);
    // Under a ManualClock this is the simulated time, so the tests can compare exact tick times.
    infoTimesMs.push_back(kelda::ClockNowMs());
    if (onInfo) onInfo();
  }
};

// Gives each test a controller with its probe and encoder already set but not yet started. A test
// that sets either of them again is therefore replacing one.
class RateControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rc.SetBufferState(&state);
    rc.SetEncoder(&encoder);
  }

  // Runs the next tick with `figures` (the first one through Start) and returns the decision
  // it applied, or kNoDecision.
  int Tick(const PushBufferInfo& figures) {
    // The figures must be in place before the clock moves, since the tick reads them during
    // Advance.
    state.next = figures;
    const size_t before = encoder.decisions.size();
    if (!mStarted) {
      rc.Start();
      // The first tick is due at the moment of Start, so advancing by nothing is enough to run it.
      // Later ticks need a full second each.
      clock.Advance(0);
      mStarted = true;
    } else {
      clock.Advance(1000);
    }
    // The count tells a tick without a decision from one that repeats the last value: after
    // invalid figures nothing is added, and the old last element must not be returned.
    return encoder.decisions.size() > before ? encoder.decisions.back() : kNoDecision;
  }

  std::vector<int> Ticks(const std::vector<PushBufferInfo>& figures) {
    std::vector<int> decisions;
    for (const PushBufferInfo& f : figures) decisions.push_back(Tick(f));
    return decisions;
  }

  // Declared first so that it is in place before the controller exists and outlives it. Members
  // are destroyed in reverse order, so `rc` goes first, while its encoder, probe and clock are all
  // still there.
  kelda::ManualClock clock{0};
  FakeBufferState state;
  FakeEncoder encoder;
  RateControl rc;

 private:
  bool mStarted = false;
};

// maxSize, bytesInBuffer, delayMsInBuffer, keyFrameInBuffer, queueDataSize.
PushBufferInfo Figures(int maxSize, int bytes, int delay, int keyFrames, int queue) {
  return PushBufferInfo{maxSize, bytes, delay, keyFrames, queue};
}

struct DecisionCase {
  const char* name;
  PushBufferInfo figures;  // after a tick of 50000 bytes and 2 key frames (a keep)
  int decision;
};

class RateControlDecisionTest : public RateControlTest,
                                public ::testing::WithParamInterface<DecisionCase> {};

// The first tick sets the baseline for the drain check. With 50000 bytes before, 4000 counts as
// drained because it is under a tenth, while exactly 5000 does not. It also takes an undiminished
// key frame count: going from 2 to 1 means a key frame left, which explains the drop.
TEST_P(RateControlDecisionTest, DecidesFromFillingDelayAndDrain) {
  ASSERT_EQ(Tick(Figures(1000, 50000, 400, 2, 200)), RC_KEEP);
  EXPECT_EQ(Tick(GetParam().figures), GetParam().decision);
  EXPECT_EQ(encoder.infos.size(), 2u);  // reported whatever the decision
}

// The cases sit on both sides of each limit. A capacity of 999 puts the ratio on the edge if it is
// taken over the capacity plus one: 500 / 1000 is exactly half and keeps, whereas 500 / 999 would
// be over half. The same divisor makes 102 of 100 out of range, as 102 / 101 is above 1. Delay
// limits are strict: 199 ms raises and 200 does not, 1001 ms lowers fast and 1000 does not.
INSTANTIATE_TEST_SUITE_P(
    Table, RateControlDecisionTest,
    ::testing::Values(
        // Over half full: lower fast, unless the buffer just shed data.
        DecisionCase{"FullLowersFast", Figures(1000, 50000, 100, 2, 600), RC_LOWER_FAST},
        DecisionCase{"FullAndDrainedKeeps", Figures(1000, 4000, 100, 2, 600), RC_KEEP},
        DecisionCase{"FullKeyFrameSentIsNoDrain", Figures(1000, 4000, 100, 1, 600), RC_LOWER_FAST},
        DecisionCase{"HalfIsNotOverHalf", Figures(999, 50000, 100, 2, 500), RC_KEEP},
        // Between 5 % and half full.
        DecisionCase{"MiddleLongDelayLowersFast", Figures(1000, 50000, 1001, 2, 200), RC_LOWER_FAST},
        DecisionCase{"MiddleDrainedLowers", Figures(1000, 4000, 400, 2, 200), RC_LOWER},
        DecisionCase{"MiddleDrainedAt1000Lowers", Figures(1000, 4000, 1000, 2, 200), RC_LOWER},
        DecisionCase{"MiddleDrainedAt200Keeps", Figures(1000, 4000, 200, 2, 200), RC_KEEP},
        DecisionCase{"MiddleTenthLeftIsNoDrain", Figures(1000, 5000, 400, 2, 200), RC_KEEP},
        DecisionCase{"MiddleKeeps", Figures(1000, 50000, 400, 2, 200), RC_KEEP},
        DecisionCase{"MiddleShortDelayKeeps", Figures(1000, 50000, 100, 2, 200), RC_KEEP},
        // 0.05f is above 0.05: this ratio is in the middle band, so no raise.
        DecisionCase{"FivePercentInSingleIsMiddle", Figures(999, 50000, 100, 2, 50), RC_KEEP},
        // At most 5 % full.
        DecisionCase{"EmptyShortDelayRaises", Figures(1000, 50000, 150, 2, 30), RC_RAISE},
        DecisionCase{"EmptyAt199Raises", Figures(1000, 50000, 199, 2, 30), RC_RAISE},
        DecisionCase{"EmptyAt200Keeps", Figures(1000, 50000, 200, 2, 30), RC_KEEP},
        DecisionCase{"EmptyMidDelayKeeps", Figures(1000, 50000, 500, 2, 30), RC_KEEP},
        DecisionCase{"EmptyAt1000Keeps", Figures(1000, 50000, 1000, 2, 30), RC_KEEP},
        DecisionCase{"EmptyLongDelayLowersFast", Figures(1000, 50000, 1500, 2, 30), RC_LOWER_FAST},
        DecisionCase{"EmptyDrainedRaises", Figures(1000, 0, 100, 2, 0), RC_RAISE},
        // Invalid figures: no decision.
        DecisionCase{"ZeroCapacity", Figures(0, 50000, 400, 2, 0), kNoDecision},
        DecisionCase{"NegativeCapacity", Figures(-5, 50000, 400, 2, 0), kNoDecision},
        DecisionCase{"OverFull", Figures(100, 50000, 400, 2, 102), kNoDecision},
        DecisionCase{"NegativeQueue", Figures(1000, 50000, 400, 2, -1), kNoDecision},
        DecisionCase{"LargestCapacity", Figures(2147483647, 50000, 400, 2, 0), RC_KEEP}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

// Ticks: L lowers fast, K keeps, R raises (no drain in any of them).
const PushBufferInfo L = Figures(1000, 1000, 400, 1, 600);
// A fifth full with a middling delay: neither a raise nor a lowering applies.
const PushBufferInfo K = Figures(1000, 1000, 400, 1, 200);
// 3 % full with a delay under 200 ms, which raises unless earlier lowerings hold it back.
const PushBufferInfo R = Figures(1000, 1000, 150, 1, 30);

std::vector<PushBufferInfo> Repeat(const PushBufferInfo& f, int n) {
  return std::vector<PushBufferInfo>(static_cast<size_t>(n), f);
}

// Lets a case mix single ticks with runs: Join({{L, L}, Repeat(R, 5)}) gives seven ticks.
std::vector<PushBufferInfo> Join(std::vector<std::vector<PushBufferInfo>> parts) {
  std::vector<PushBufferInfo> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// `ticks` and `decisions` run in parallel, one decision for each tick. A raise that is held back
// appears as 0, a keep.
struct MemoryCase {
  const char* name;
  std::vector<PushBufferInfo> ticks;
  std::vector<int> decisions;
};

class RateControlMemoryTest : public RateControlTest,
                              public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(RateControlMemoryTest, HoldsRaisesBackAfterRepeatedLowering) {
  EXPECT_EQ(Ticks(GetParam().ticks), GetParam().decisions);
}

// Decisions are written as numbers: 0 keeps, 1 raises, 3 lowers fast. One lowering lets the next
// raise through, but two in a row hold back the next four ticks. Keeps use up that time too: after
// L, L, K, K only two raises are held and the third passes. With a keep between the two lowerings,
// the raise after them passes.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RateControlMemoryTest,
    ::testing::Values(
        MemoryCase{"OneLoweringDoesNotHoldBack", {L, R}, {3, 1}},
        MemoryCase{"TwoLoweringsHoldFourRaises", Join({{L, L}, Repeat(R, 5)}),
                   {3, 3, 0, 0, 0, 0, 1}},
        MemoryCase{"KeepsUseUpTheHoldOff", {L, L, K, K, R, R, R}, {3, 3, 0, 0, 0, 0, 1}},
        MemoryCase{"KeepBetweenLoweringsStillCounts", {L, K, L, R}, {3, 0, 3, 1}},
        MemoryCase{"LoweringsWithOneCountLeftHoldBack", {L, R, L, L, R}, {3, 1, 3, 3, 0}},
        // The count stops at 10: ten keeps forget twelve lowerings.
        MemoryCase{"CountIsCappedAtTen", Join({Repeat(L, 12), Repeat(K, 10), {L, R}}),
                   [] {
                     // Twelve lowerings, ten keeps, one more lowering, then a raise. The raise
                     // passes just as it does after a single lowering, which shows that nothing is
                     // left of the first twelve.
                     std::vector<int> d(12, 3);
                     d.insert(d.end(), 10, 0);
                     d.push_back(3);
                     d.push_back(1);
                     return d;
                   }()}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return info.param.name; });

TEST_F(RateControlTest, ReadsTheProbeInOrderAndLogsTheFigures) {
  rc_test::LogCapture log;
  Tick(Figures(1000, 52000, 420, 3, 210));
  // Comparing the whole list also proves that a tick reads each figure just once, so a decision
  // rests on one consistent set.
  EXPECT_EQ(state.calls, (std::vector<std::string>{"maxSize", "bytesInBuffer", "delayMsInBuffer",
                                                   "keyFrameInBuffer", "queueDataSize"}));
  EXPECT_TRUE(log.Contains("[INFO]", "RateControl::RateControlLoop",
                           "maxSize: 1000 bytesInBuffer: 52000 delayMsInBuffer: 420 "
                           "keyFrameInBuffer: 3 queueDataSize: 210"));
  ASSERT_EQ(encoder.infos.size(), 1u);
  EXPECT_EQ(encoder.infos[0].bytesInBuffer, 52000);
  EXPECT_EQ(encoder.infos[0].keyFrameInBuffer, 3);
}

constexpr int kMost = std::numeric_limits<int>::max();
constexpr int kLeast = std::numeric_limits<int>::min();

struct ExtremeFiguresCase {
  const char* name;
  PushBufferInfo figures;  // after a tick of 50000 bytes and 2 key frames (a keep)
  int decision;
};

// Puts the smallest and largest int values through the same two-tick pattern as the ordinary
// cases, then adds a third tick to see that the state they leave behind still works.
class RateControlExtremeFiguresTest : public RateControlTest,
                                      public ::testing::WithParamInterface<ExtremeFiguresCase> {};

// A hostile probe's figures at the ends of their range are judged like any others; the
// sanitizer builds stop on any arithmetic they would wrap.
TEST_P(RateControlExtremeFiguresTest, AreJudgedWithoutWrapping) {
  ASSERT_EQ(Tick(Figures(1000, 50000, 400, 2, 200)), RC_KEEP);
  EXPECT_EQ(Tick(GetParam().figures), GetParam().decision);
  // This holds whatever the extreme tick left as baseline. After AllLargest, 50000 bytes is far
  // under a tenth of the previous count, but the key frames also fell to 2, so it is no drain and
  // the full buffer still lowers fast.
  EXPECT_EQ(Tick(Figures(1000, 50000, 100, 2, 600)), RC_LOWER_FAST);  // and the next as usual
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateControlExtremeFiguresTest,
    ::testing::Values(
        // A full buffer of the largest capacity.
        ExtremeFiguresCase{"AllLargest", Figures(kMost, kMost, kMost, kMost, kMost),
                           RC_LOWER_FAST},
        ExtremeFiguresCase{"AllLeast", Figures(kLeast, kLeast, kLeast, kLeast, kLeast),
                           kNoDecision},
        ExtremeFiguresCase{"CapacityMinusOne", Figures(-1, 50000, 400, 2, 0), kNoDecision},
        ExtremeFiguresCase{"LeastQueue", Figures(1000, 50000, 400, 2, kLeast), kNoDecision},
        ExtremeFiguresCase{"LongestDelay", Figures(1000, 50000, kMost, 2, 200), RC_LOWER_FAST},
        ExtremeFiguresCase{"LeastBytesDelayAndKeyFrames",
                           Figures(1000, kLeast, kLeast, kLeast, 0), RC_RAISE}),
    [](const ::testing::TestParamInfo<ExtremeFiguresCase>& info) { return info.param.name; });

// Had the invalid tick replaced the baseline with its 0 bytes, the 4000 bytes that follow would
// not look drained and the last tick would keep instead of lower.
TEST_F(RateControlTest, InvalidFiguresAreReportedButLeaveThePreviousTickAlone) {
  rc_test::LogCapture log;
  Tick(Figures(1000, 50000, 400, 2, 200));
  EXPECT_EQ(Tick(Figures(0, 0, 400, 2, 0)), kNoDecision);
  EXPECT_TRUE(log.Contains(
      "[ERROR]", "RateControl::SetPushState",
      "[RateControl]Push buffer size is not positive or filling ratio is out of range!"));
  EXPECT_EQ(encoder.infos.size(), 2u);
  // Drained against the 50000 bytes of the last valid tick.
  EXPECT_EQ(Tick(Figures(1000, 4000, 400, 2, 200)), RC_LOWER);
}

// Ticks without an encoder still update the drain baseline but not the memory of lowerings. The
// tick at 2000 ms stores 50000 bytes, so 4000 at 3000 ms is a drain and lowers. The raise at 4000
// ms then passes, which it would not if the two early lowerings had counted.
TEST_F(RateControlTest, WithoutAnEncoderFiguresAreJudgedButNothingApplied) {
  rc_test::LogCapture log;
  RateControl bare;
  FakeBufferState probe;
  bare.SetBufferState(&probe);
  probe.next = L;
  bare.Start();
  clock.Advance(1000);  // two lowerings, not counted
  EXPECT_TRUE(log.Contains("[ERROR]", "RateControl::SetPushState",
                           "[RateControl]mRCEncoder is nullprt!"));
  probe.next = Figures(1000, 50000, 400, 2, 200);
  clock.Advance(1000);
  bare.SetEncoder(&encoder);
  probe.next = Figures(1000, 4000, 400, 2, 200);  // drained against the unapplied tick
  clock.Advance(1000);
  probe.next = R;
  clock.Advance(1000);
  EXPECT_EQ(encoder.decisions, (std::vector<int>{RC_LOWER, RC_RAISE}));
  EXPECT_EQ(encoder.infos.size(), 2u);
}

// The raise is held back although the encoder refused both lowerings: the memory counts what was
// decided, not what was accepted.
TEST_F(RateControlTest, RefusedDecisionsAreLoggedAndStillCounted) {
  rc_test::LogCapture log;
  encoder.accept = false;
  Ticks({L, L});
  EXPECT_TRUE(log.Contains("[ERROR]", "RateControl::SetPushState",
                           "[RateControl]bitrate adjust failed"));
  encoder.accept = true;
  EXPECT_EQ(Tick(R), RC_KEEP);
}

TEST_F(RateControlTest, TicksEverySecondOnItsOwnThreadUntilStopped) {
  std::thread::id tickThread;
  encoder.onInfo = [&] { tickThread = std::this_thread::get_id(); };
  rc.Start();
  // Stops halfway between two ticks, so that the one due at 4000 ms is still pending when Stop is
  // called.
  clock.Advance(3500);
  EXPECT_EQ(encoder.infoTimesMs, (std::vector<uint64_t>{0, 1000, 2000, 3000}));
  EXPECT_NE(tickThread, std::this_thread::get_id());

  rc.Stop();
  clock.Advance(5000);
  EXPECT_EQ(encoder.infos.size(), 4u);
  // The clock now stands at 8500 ms. A restart ticks at once and counts its seconds from there,
  // not from the old rhythm.
  rc.Start();
  clock.Advance(1000);
  EXPECT_EQ(encoder.infoTimesMs, (std::vector<uint64_t>{0, 1000, 2000, 3000, 8500, 9500}));
}

// The restart ticks at once and again a second later. Both raises come back as keeps, so the two
// lowerings before the stop still count.
TEST_F(RateControlTest, CongestionMemorySurvivesStopAndStart) {
  Ticks({L, L});
  rc.Stop();
  state.next = R;
  rc.Start();
  clock.Advance(1000);
  EXPECT_EQ(encoder.decisions, (std::vector<int>{3, 3, 0, 0}));
}

// Each Start begins its own series a second apart: the first ticks at 0 and 1000 ms, the second at
// 500 and 1500. Start does not replace a series already under way.
TEST_F(RateControlTest, StartWhileRunningAddsASecondChain) {
  rc.Start();
  clock.Advance(500);
  rc.Start();
  clock.Advance(1000);
  EXPECT_EQ(encoder.infoTimesMs, (std::vector<uint64_t>{0, 500, 1000, 1500}));
}

// The tick that finds no probe schedules no successor, so setting the probe again does not revive
// the series. Three more seconds pass without a report until Start is called.
TEST_F(RateControlTest, RemovingTheProbeEndsTheChainUntilTheNextStart) {
  rc.Start();
  clock.Advance(0);
  rc.SetBufferState(nullptr);
  clock.Advance(3000);
  rc.SetBufferState(&state);
  clock.Advance(3000);
  EXPECT_EQ(encoder.infos.size(), 1u);
  rc.Start();
  clock.Advance(0);
  EXPECT_EQ(encoder.infos.size(), 2u);
}

TEST_F(RateControlTest, CleanBufferStateStopsARunningController) {
  rc_test::LogCapture log;
  rc.CleanBufferState();  // not running: quiet
  EXPECT_FALSE(log.ContainsMessage("[RateControl]Clean buffer state when it is working!!!!."));

  // Puts the probe back after the quiet clean above, so that the next Start has something to read.
  rc.SetBufferState(&state);
  rc.Start();
  clock.Advance(0);
  rc.CleanBufferState();
  EXPECT_TRUE(log.Contains("[ERROR]", "RateControl::CleanBufferState",
                           "[RateControl]Clean buffer state when it is working!!!!."));
  rc.Start();  // no probe any more
  clock.Advance(3000);
  EXPECT_EQ(encoder.infos.size(), 1u);
}

TEST_F(RateControlTest, SettersWarnAboutReplacingAndRefuseANullEncoder) {
  rc_test::LogCapture log;
  FakeEncoder other;
  // The refusal leaves the fixture's encoder in place, which is why the next call still warns
  // about replacing one. For the probe, null is accepted and removes it.
  rc.SetEncoder(nullptr);
  rc.SetEncoder(&other);
  rc.SetBufferState(&state);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                "[RateControl]input rc encoder is null.",
                "[RateControl]already have a rc encoder, it will be covered by a new one.",
                "[RateControl]already have a buffer state, it will be covered by a new one."}));
  EXPECT_TRUE(log.Contains("[WARN]", "RateControl::SetEncoder", ""));
  Tick(K);
  EXPECT_TRUE(encoder.decisions.empty());
  EXPECT_EQ(other.decisions, (std::vector<int>{RC_KEEP}));
}

// The controller is never started and the clock never moves, so the recorded resets can only come
// from the calls themselves. A refusal and a missing encoder both return false and log the same
// message.
TEST_F(RateControlTest, ResetBitrateAsksTheEncoderOnTheCallersThread) {
  rc_test::LogCapture log;
  EXPECT_TRUE(rc.ResetBitrate());
  encoder.accept = false;
  EXPECT_FALSE(rc.ResetBitrate());
  EXPECT_EQ(encoder.decisions, (std::vector<int>{RC_RESET, RC_RESET}));
  RateControl bare;
  EXPECT_FALSE(bare.ResetBitrate());
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"[RateControl]bitrate adjust failed",
                                                      "[RateControl]bitrate adjust failed"}));
  EXPECT_TRUE(log.Contains("[ERROR]", "RateControl::ResetBitrate", ""));
}

// An id the controller does not use must start no tick, but its data is still deleted and the
// pointer cleared, so nothing is leaked or freed twice. The two seconds at the end would reveal a
// tick set off by mistake.
TEST_F(RateControlTest, OtherMessageIdsOnlyFreeTheirData) {
  std::atomic<int> deleted{0};
  kelda::Message msg{&rc, 7, new rc_test::CountedData(&deleted), false};
  static_cast<kelda::MessageHandler&>(rc).OnMessage(&msg);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(msg.data, nullptr);
  clock.Advance(2000);
  EXPECT_TRUE(encoder.infos.empty());
}

// Real time: a setter called during a tick waits until the tick, with its calls into the
// encoder, is over.
TEST(RateControlLockTest, HoldsTheLockForTheWholeTick) {
  FakeBufferState state;
  FakeEncoder encoder;
  std::mutex mutex;
  std::condition_variable entered;
  // Guarded by `mutex`, whereas `tickOver` is atomic because the test reads it without the lock.
  bool inTick = false;
  std::atomic<bool> tickOver{false};
  encoder.onInfo = [&] {
    {
      // Released before the sleep below. If it were held, the test would wake only when the tick
      // was nearly over, and the setter would have nothing to wait for.
      std::lock_guard<std::mutex> lock(mutex);
      inTick = true;
    }
    entered.notify_all();
    // Keeps the tick open long enough for the setter to be called while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    tickOver = true;
  };
  RateControl rc;
  rc.SetEncoder(&encoder);
  rc.SetBufferState(&state);
  rc.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers a tick that signals before the wait begins, and the time limit turns a
    // tick that never comes into a failure instead of a hang.
    ASSERT_TRUE(entered.wait_for(lock, std::chrono::seconds(5), [&] { return inTick; }));
  }
  // Called while the tick sleeps inside the encoder. A setter that did not wait for the lock would
  // return at once and find `tickOver` still false.
  rc.SetBufferState(&state);
  EXPECT_TRUE(tickOver);
  rc.Stop();
}

}  // namespace
