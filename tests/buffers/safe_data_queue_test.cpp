// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/safe_data_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <list>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bounded_call.h"
#include "support/log_capture.h"

namespace {

using rc_test::BlockingCall;
using rc_test::LogCapture;

// Drives a bounded frame queue through pushes, reads, drops, clears and resets, and checks both
// the frames left and the counters. Frames come from a pool and go in by PushQueue, which takes
// over the caller's reference when it returns true and leaves it with the caller when it returns
// false; a frame from ReadQueue must be released by its reader. Table cases pin down what each
// drop policy removes and which frame the queue then waits for. Threaded tests close the account:
// an accepted frame is either delivered or counted as discarded.
constexpr int A = KD_FRAME_AUDIO;
constexpr int I = KD_FRAME_I;
constexpr int P = KD_FRAME_P;
constexpr int B = KD_FRAME_B;
// The cases that queue this type expect it to survive their policy, and clearing it logs a message
// of its own.
constexpr int kAmf0 = -1;
// K0 outlasts even DROP_ALL in the table below.
constexpr int K0 = KD_FRAME_KEEP_0;
constexpr int K1 = KD_FRAME_KEEP_1;

// Gives each test a growable pool and a queue with room for 100 frames, and checks at the end that
// the pool has its frames back.
class SafeDataQueueTest : public ::testing::Test {
 protected:
  // Runs after the test body, when queues local to the test are already gone. Reset returns what
  // is still in queue_, so a shortfall means that a reference was lost.
  ~SafeDataQueueTest() override {
    queue_.Reset(true);
    EXPECT_EQ(pool_.GetFreeDateSize(), pool_.GetMaxDataSize()) << "a frame did not come back";
  }

  // Makes a frame of 8 bytes, which the data size test counts on. The pool copies the bytes, so
  // the local array may go. The caller owns the one reference until a push accepts it.
  SafeData* Frame(int type, uint64_t ts = 0) {
    char bytes[8] = {};
    std::memcpy(bytes, &ts, sizeof ts);
    return pool_.GetSafeData(bytes, sizeof bytes, type, ts);
  }

  // Pushes with the expand action so that a full queue grows instead of refusing. Tests set the
  // policy and the low maximum afterwards, otherwise filling could already drop frames. A failed
  // assertion leaves only this helper, not the calling test.
  void Fill(const std::vector<int>& types) {
    for (int type : types) ASSERT_TRUE(queue_.PushQueue(Frame(type), ACTION_DROP_FAILD_EXPAND));
  }

  // Reads every frame out, oldest first.
  std::vector<int> DrainTypes() {
    std::vector<int> types;
    // Asking for the size first avoids a read on an empty queue, which would log an error.
    while (queue_.GetQueueSize() > 0) {
      SafeData* frame = queue_.ReadQueue(false);
      types.push_back(frame->mType);
      frame->SelfRelease();
    }
    return types;
  }

  // After a drop: which of these probe types are still accepted while the queue waits for a
  // decodable frame? Types 0/1 always pass; a probe that ends the wait lets the rest through.
  std::vector<bool> ProbeWait(SafeDataQueue& queue) {
    // With room for 100, no probe can meet a full queue and set off another drop.
    queue.SetMaxNum(100);
    std::vector<bool> queued;
    for (int type : {K1, A, B, P, I}) {
      const int before = queue.GetQueueSize();
      EXPECT_TRUE(queue.PushQueue(Frame(type), ACTION_DROP_FAILD_RETURN));
      // PushQueue also returns true for a frame that the wait discards, so only a larger size
      // shows that it was queued.
      queued.push_back(queue.GetQueueSize() > before);
    }
    return queued;
  }

  SafeDataPool pool_{16, 1};
  SafeDataQueue queue_{nullptr, 0.5f, 0.8f, 100};
};

// The flags follow the probe order K1, A, B, P, I.
const std::vector<bool> kNoWait = {true, true, true, true, true};
const std::vector<bool> kWaitForP = {true, false, false, true, true};
const std::vector<bool> kWaitForI = {true, false, false, false, true};

// One full queue, one push and the expected result. The number of dropped frames is not stored, as
// it follows from full, accepted and after.
struct DropCase {
  const char* name;
  DropFrameType policy;
  std::vector<int> full;  // the queue's frames, oldest first; the queue holds no more
  int pushed;             // the frame pushed into the full queue
  // False when the policy finds nothing it may remove; the pushed frame then stays with the
  // caller.
  bool accepted;
  std::vector<int> after;  // the queue's frames after that push
  // What ProbeWait should return once the queue has been drained.
  std::vector<bool> wait;
};

// Runs each table row as a test with a fresh pool and queue.
class DropPolicyTest : public SafeDataQueueTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropPolicyTest, FullQueueDropsByPolicy) {
  const DropCase& c = GetParam();
  Fill(c.full);
  // Setting the maximum to the current size makes the queue exactly full, so the next push has to
  // apply the policy.
  queue_.SetMaxNum(static_cast<unsigned>(c.full.size()));
  queue_.SetFrameDropType(c.policy);
  SafeData* pushed = Frame(c.pushed);
  const bool accepted = queue_.PushQueue(pushed, ACTION_DROP_FAILD_RETURN);
  EXPECT_EQ(accepted, c.accepted);
  // A refused frame still belongs to the test, and without this release the fixture would report
  // it missing.
  if (!accepted) pushed->SelfRelease();
  // Frames before, plus the accepted one, minus those left. For AllBP_OnlyB that is 6 + 1 - 5 = 2,
  // the two B frames.
  EXPECT_EQ(queue_.GetFrameDropCount(),
            static_cast<int>(c.full.size() + (accepted ? 1 : 0) - c.after.size()));
  // Draining comes before probing because the probes add frames of their own.
  EXPECT_EQ(DrainTypes(), c.after);
  EXPECT_EQ(ProbeWait(queue_), c.wait);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, DropPolicyTest,
    ::testing::Values(
        DropCase{"None", DROP_NONE, {I, P, B}, P, false, {I, P, B}, kNoWait},
        DropCase{"AllBP_OnlyB", DROP_ALL_B_P, {I, P, B, P, B, A}, P, true, {I, P, P, A, P},
                 kWaitForP},
        DropCase{"AllBP_NoB", DROP_ALL_B_P, {I, P, A, P}, A, true, {I, A, A}, kWaitForI},
        DropCase{"AllVideo", DROP_ALL_VIDEO, {I, P, B, A, kAmf0}, A, true, {A, kAmf0, A},
                 kWaitForI},
        DropCase{"All", DROP_ALL, {I, A, K0}, A, true, {K0, A},
                 kWaitForI},
        DropCase{"AllB", DROP_ALL_B, {I, P, B, B}, P, true, {I, P, P}, kWaitForP},
        DropCase{"AllBPI", DROP_ALL_B_P_I, {I, A}, A, true, {A, A}, kWaitForI},
        DropCase{"AllBPIA_OnlyAudio", DROP_ALL_B_P_I_A, {A, A}, A, true, {A}, kNoWait},
        DropCase{"OneB_StopsAtP", DROP_ONE_B, {I, B, P, B, B, A}, B, true, {I, P, B, B, A, B},
                 kNoWait},
        DropCase{"OneB_ToTheEnd", DROP_ONE_B, {I, P, B, B, A}, A, true, {I, P, A, A}, kWaitForP},
        DropCase{"OneBP", DROP_ONE_B_P, {I, P, P, A, P}, A, true, {I, A, A}, kWaitForI},
        DropCase{"OneBPI_StopsAtI", DROP_ONE_B_P_I, {I, P, I, P}, P, true, {I, I, P, P},
                 kNoWait},
        DropCase{"OneBPI_KeyFrame", DROP_ONE_B_P_I, {I, A, I}, A, true, {A, I, A}, kNoWait},
        DropCase{"OneBPI_LastKeyFrame", DROP_ONE_B_P_I, {I, A, A}, A, true, {A, A, A},
                 kWaitForI},
        DropCase{"OneBPIA_Audio", DROP_ONE_B_P_I_A, {A, K0}, A, true,
                 {K0, A}, kNoWait},
        DropCase{"Gops", DROP_GOPS, {I, P, P, I, P, A}, P, true, {I, P, A, P}, kWaitForI},
        DropCase{"Gops_OnlyBLost", DROP_GOPS, {B, I, P}, P, true, {I, P, P}, kWaitForP},
        DropCase{"Gops_NoKeyFrame", DROP_GOPS, {P, B, A, K0, K1, kAmf0},
                 A, true, {K0, K1, kAmf0, A}, kWaitForI},
        DropCase{"Gops_OldestIsTheKey", DROP_GOPS, {I, P, A}, P, true, {P}, kWaitForI},
        DropCase{"Gops_OnlyKept", DROP_GOPS, {K0, kAmf0}, A, false,
                 {K0, kAmf0}, kNoWait}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(SafeDataQueueTest, GopDropLogsItsSteps) {
  LogCapture log;
  queue_.SetTag("video");
  Fill({I, P, I, P});
  queue_.SetMaxNum(4);
  queue_.SetFrameDropType(DROP_GOPS);
  ASSERT_TRUE(queue_.PushQueue(Frame(A), ACTION_DROP_FAILD_RETURN));
  const std::string fn = "SafeDataQueue::DropGops";
  EXPECT_TRUE(log.Contains("[DEBUG]", fn, "video DropGops in"));
  EXPECT_TRUE(log.Contains("[DEBUG]", fn, "video DropGops find Key Frame"));
  EXPECT_TRUE(log.Contains("[DEBUG]", fn, "video DropGops find last I frame remove all before it"));
  // Type 3 is I, the frame that ends the wait.
  EXPECT_TRUE(log.Contains("[DEBUG]", fn, "video DropGops out mWaitFlag=1 mWaitFrameType=3"));

  // The push reports success although the wait discards the B frame; the log line below is the
  // visible trace.
  ASSERT_TRUE(queue_.PushQueue(Frame(B), ACTION_DROP_FAILD_RETURN));
  EXPECT_TRUE(log.Contains("[DEBUG]", "SafeDataQueue::PushQueue",
                           "video wait frame not match wait_type=3 now_type=5"));
}

TEST_F(SafeDataQueueTest, GopDropFromTheOldestFrameLogsIt) {
  LogCapture log;
  queue_.SetTag("v");
  // The timestamp 42 lets the log line be tied to this frame.
  queue_.PushQueue(Frame(I, 42), ACTION_DROP_FAILD_RETURN);
  Fill({P});
  queue_.SetMaxNum(2);
  queue_.SetFrameDropType(DROP_GOPS);
  ASSERT_TRUE(queue_.PushQueue(Frame(P), ACTION_DROP_FAILD_RETURN));
  EXPECT_TRUE(log.ContainsMessage("v DropGops it == mQueue.begin() type=3 ts=42"));
}

TEST_F(SafeDataQueueTest, ReturnActionRefusesAndLeavesTheFrameToTheCaller) {
  LogCapture log;
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 3);
  queue.SetTag("q");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.PushQueue(Frame(P), ACTION_DROP_FAILD_RETURN));
  SafeData* refused = Frame(P);
  // No policy was set on this queue, so it has nothing to drop and must refuse.
  EXPECT_FALSE(queue.PushQueue(refused, ACTION_DROP_FAILD_RETURN));
  EXPECT_EQ(refused->GetRefCount(), 1);
  EXPECT_TRUE(log.Contains("[WARN]", "SafeDataQueue::PushQueue",
                           "q ReadQueue faild1\xEF\xBC?ACTION_DROP_FAILD_RETURN!"));
  refused->SelfRelease();
  EXPECT_FALSE(queue.PushQueue(nullptr, ACTION_DROP_FAILD_EXPAND));
}

TEST_F(SafeDataQueueTest, ExpandActionRaisesTheMaximum) {
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.PushQueue(Frame(P), ACTION_DROP_FAILD_EXPAND));
  // The maximum rises by one, just enough for the third frame, so the queue is full again.
  EXPECT_EQ(queue.GetMaxNum(), 3u);
  EXPECT_EQ(queue.GetQueueSize(), 3);
  EXPECT_TRUE(queue.IsFull());
}

TEST_F(SafeDataQueueTest, QueueShrunkBelowItsSizeRefusesAfterTheDropAttempt) {
  LogCapture log;
  Fill({I, P, A, A});
  queue_.SetTag("q");
  // Lowering the maximum removes nothing by itself; the four frames stay queued.
  queue_.SetMaxNum(2);
  queue_.SetFrameDropType(DROP_ALL_B);  // removes nothing here
  SafeData* frame = Frame(P);
  EXPECT_FALSE(queue_.PushQueue(frame, ACTION_DROP_FAILD_EXPAND));  // max 3, still 4 queued
  EXPECT_TRUE(log.Contains("[WARN]", "SafeDataQueue::PushQueue",
                           "q PushQueue failed2 mQueue.size()=4 mMaxNum=3"));
  frame->SelfRelease();
}

TEST_F(SafeDataQueueTest, WaitActionBlocksUntilAReadMakesRoom) {
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 1);
  ASSERT_TRUE(queue.PushQueue(Frame(P, 1), ACTION_DROP_FAILD_WAIT));
  bool pushed = false;
  BlockingCall writer([&] { pushed = queue.PushQueue(Frame(P, 2), ACTION_DROP_FAILD_WAIT); });
  // The read must come only after the writer is really waiting, otherwise the push might find room
  // and never block.
  EXPECT_TRUE(writer.WaitUntilBlocked());
  SafeData* first = queue.ReadQueue(false);
  EXPECT_TRUE(writer.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  EXPECT_TRUE(pushed);
  EXPECT_EQ(first->mTs, 1u);
  first->SelfRelease();
  // The frame of the blocked push must now be in the queue, intact.
  SafeData* second = queue.ReadQueue(false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->mTs, 2u);
  second->SelfRelease();
}

TEST_F(SafeDataQueueTest, ClearAllQueueReleasesEveryBlockedWriter) {
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 1);
  ASSERT_TRUE(queue.PushQueue(Frame(P), ACTION_DROP_FAILD_WAIT));
  // Atomic because three writer threads may add to it.
  std::atomic<int> accepted{0};
  // A list builds each call in place and never moves it, while a growing vector would have to
  // relocate calls that are already running.
  std::list<BlockingCall> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&] {
      SafeData* frame = Frame(P);
      if (queue.PushQueue(frame, ACTION_DROP_FAILD_WAIT)) {
        ++accepted;
      } else {
        // The refused writer still owns its frame.
        frame->SelfRelease();
      }
    });
  }
  for (BlockingCall& writer : writers) EXPECT_TRUE(writer.WaitUntilBlocked());
  queue.ClearAllQueue();
  for (BlockingCall& writer : writers) {
    EXPECT_TRUE(writer.ReturnsWithin([&] { queue.ClearAllQueue(); }));
  }
  // The cleared queue has room for one; the others return refused instead of blocking.
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(queue.GetQueueSize(), 1);
  queue.Reset(true);
  SafeData* frame = Frame(P);
  // This frame stays in the local queue when the test ends, so the fixture's check also covers
  // what the queue's destructor releases.
  EXPECT_TRUE(queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN));
}

TEST_F(SafeDataQueueTest, ReadWithoutWaitOnEmptyQueueFails) {
  LogCapture log;
  queue_.SetTag("q");
  EXPECT_EQ(queue_.ReadQueue(false), nullptr);
  EXPECT_TRUE(log.Contains("[ERROR]", "SafeDataQueue::ReadQueue", "q ReadQueue faild1"));
  // An empty queue has no timestamp to give and answers with all 64 bits set.
  EXPECT_EQ(queue_.ReadQueueItemTS(), 0xFFFFFFFFFFFFFFFFull);
}

TEST_F(SafeDataQueueTest, WaitingReadReturnsTheFramePushedMeanwhile) {
  SafeData* read = nullptr;
  BlockingCall reader([&] { read = queue_.ReadQueue(true); });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  // The reader is already waiting here, so this push has to wake it.
  ASSERT_TRUE(queue_.PushQueue(Frame(I, 7), ACTION_DROP_FAILD_RETURN));
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue_.ClearAllQueue(); }));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->mTs, 7u);
  read->SelfRelease();
}

TEST_F(SafeDataQueueTest, ClearAllQueueWakesAWaitingReaderEmptyHanded) {
  LogCapture log;
  queue_.SetTag("q");
  bool gotFrame = true;
  BlockingCall reader([&] { gotFrame = queue_.ReadQueue(true) != nullptr; });
  EXPECT_TRUE(reader.WaitUntilBlocked());
  queue_.ClearAllQueue();
  EXPECT_TRUE(reader.ReturnsWithin([&] { queue_.ClearAllQueue(); }));
  EXPECT_FALSE(gotFrame);
  // The text ends in 2 for a wait that brought no frame, and in 1 for a read that did not wait.
  EXPECT_TRUE(log.Contains("[ERROR]", "SafeDataQueue::ReadQueue", "q ReadQueue faild2"));
}

TEST_F(SafeDataQueueTest, ClearAllQueueReleasesFramesAndWarnsForAmf0) {
  LogCapture log;
  queue_.SetTag("q");
  Fill({kAmf0, P});
  SafeData* held = Frame(I);
  // SelfCopy gives the queue a reference of its own. Pushing held directly would hand over the
  // only one, and the clear would return the frame while the test still uses it.
  ASSERT_TRUE(queue_.PushQueue(held->SelfCopy(), ACTION_DROP_FAILD_RETURN));
  queue_.ClearAllQueue();
  EXPECT_EQ(queue_.GetQueueSize(), 0);
  EXPECT_EQ(held->GetRefCount(), 1);
  held->SelfRelease();
  // The whole list is compared, so the P frame must not log a message of its own.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{"amf0 msg release!", "q ClearAllQueue"}));
}

TEST_F(SafeDataQueueTest, FramesDiscardedUnreadAreCounted) {
  Fill({I, P, A});
  queue_.SetMaxNum(3);
  queue_.SetFrameDropType(DROP_ALL_VIDEO);
  ASSERT_TRUE(queue_.PushQueue(Frame(P), ACTION_DROP_FAILD_RETURN));  // drops I P, waits for I
  EXPECT_EQ(queue_.GetFrameDropCount(), 2);
  // The queue waits for I, so these four pushes return true, yet none is queued; they are counted
  // as wait drops.
  for (int type : {A, P, B, A}) EXPECT_TRUE(queue_.PushQueue(Frame(type), ACTION_DROP_FAILD_RETURN));
  EXPECT_EQ(queue_.GetWaitDropCount(), 4);
  ASSERT_TRUE(queue_.PushQueue(Frame(I), ACTION_DROP_FAILD_RETURN));  // ends the wait
  EXPECT_EQ(queue_.GetWaitDropCount(), 4);
  EXPECT_EQ(queue_.GetQueueSize(), 3);  // A, P, I
  queue_.ClearAllQueue();
  EXPECT_EQ(queue_.GetClearDropCount(), 3);
  Fill({K0, A});
  queue_.Reset(false);
  // The 3 from the clear plus the 2 just queued. Reset(false) counts the frames it discards and
  // keeps the other figures; Reset(true) sets all three to zero.
  EXPECT_EQ(queue_.GetClearDropCount(), 5);
  EXPECT_EQ(queue_.GetFrameDropCount(), 2);
  EXPECT_EQ(queue_.GetWaitDropCount(), 4);
  queue_.Reset(true);
  EXPECT_EQ(queue_.GetFrameDropCount() + queue_.GetWaitDropCount() + queue_.GetClearDropCount(),
            0);
}

// Records each report with the queue size at that moment, which shows at what fill level the state
// changed.
struct StateRecorder : SafeDataQueueStateListener {
  void OnQueueStateChange(int state, std::string tag) override {
    // The lock is re-entrant: the listener may look at the queue.
    seen.push_back({state, queue->GetQueueSize()});
    // A set merges repeats, so a single entry means that each report carried the same tag.
    tags.insert(tag);
  }
  // Set after the queue is built, because the queue takes the listener in its constructor; no
  // report may arrive before that.
  SafeDataQueue* queue = nullptr;
  std::vector<std::pair<int, int>> seen;  // state, size found
  std::set<std::string> tags;
};

TEST_F(SafeDataQueueTest, FillStateIsReportedLazilyWhenItChanges) {
  StateRecorder listener;
  SafeDataQueue queue(&listener, 0.5f, 0.8f, 10);
  listener.queue = &queue;
  queue.SetTag("audio");
  std::vector<SafeData*> refused;
  // Eleven pushes meet ten places. State 3 comes at 5 frames (0.5 of 10) and 4 at 8 (0.8 of 10).
  // State 2 comes with the eleventh push, which finds the queue full and is refused.
  for (int i = 0; i < 11; ++i) {
    SafeData* frame = Frame(A);
    if (!queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN)) refused.push_back(frame);
  }
  for (SafeData* frame : refused) frame->SelfRelease();
  while (SafeData* frame = queue.ReadQueue(false)) frame->SelfRelease();
  // Below the first threshold the last state stays until the queue is found empty.
  const std::vector<std::pair<int, int>> expected = {{3, 5}, {4, 8}, {2, 10},
                                                     {4, 9}, {3, 7}, {0, 0}};
  // The last three entries come from the reads: 4 at nine frames, 3 at seven, and 0 once the queue
  // is empty.
  EXPECT_EQ(listener.seen, expected);
  EXPECT_EQ(listener.tags, std::set<std::string>{"audio"});
  EXPECT_EQ(refused.size(), 1u);
}

TEST_F(SafeDataQueueTest, SetMaxNumRecomputesTheThresholds) {
  StateRecorder listener;
  SafeDataQueue queue(&listener, 0.5f, 0.8f, 100);
  listener.queue = &queue;
  // 0.8 of 4 is 3.2, cut down to 3. With the thresholds of the old maximum, 50 and 80, four pushes
  // would report nothing.
  queue.SetMaxNum(4);  // thresholds 2 and 3
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.PushQueue(Frame(A), ACTION_DROP_FAILD_RETURN));
  // State 2 is absent: the fourth push fills the queue, but no later push finds it full.
  const std::vector<std::pair<int, int>> expected = {{3, 2}, {4, 3}};
  EXPECT_EQ(listener.seen, expected);
  queue.Reset(true);
}

TEST_F(SafeDataQueueTest, DropPolicyAcceptsOnlyKnownValues) {
  queue_.SetFrameDropType(DROP_ONE_B_P);
  for (int invalid : {12, -1}) {
    // An unknown value is ignored, so the policy set before stays in force.
    queue_.SetFrameDropType(static_cast<DropFrameType>(invalid));
    EXPECT_EQ(queue_.GetFrameDropType(), DROP_ONE_B_P);
  }
  // The table is indexed by the policy's value, so its order must follow the enum.
  EXPECT_STREQ(DropFrameTypeStr[DROP_GOPS], "DROP_GOPS");
  EXPECT_STREQ(DropFrameTypeStr[DROP_ONE_B_P_I_A], "DROP_ONE_B_P_I_A");
}

TEST_F(SafeDataQueueTest, DurationIsTheSignedLow32BitSpan) {
  struct Case {
    std::vector<uint64_t> ts;
    unsigned duration;
  };
  // The span is the newest timestamp minus the oldest, whatever lies between: 100, 900, 400 gives
  // 300. For 400, 100 the difference is -300, which is reported as 0. In the wrapping case the low
  // halves give 0x10 - 0xFFFFFFF0 = 0x20.
  const Case cases[] = {
      {{}, 0},
      {{500}, 0},
      {{100, 900, 400}, 300},
      {{400, 100}, 0},
      {{0xFFFFFFF0ull, 0x100000010ull}, 0x20},  // the low 32 bits wrap
      {{0x100000000ull, 0x200000005ull}, 5},    // only the low 32 bits count
  };
  for (const Case& c : cases) {
    for (uint64_t ts : c.ts) queue_.PushQueue(Frame(A, ts), ACTION_DROP_FAILD_RETURN);
    EXPECT_EQ(queue_.GetQueueDataDuration(), c.duration) << c.ts.size() << " frames";
    // Empties the queue, otherwise the oldest frame of this case would start the span of the next.
    queue_.Reset(true);
  }
}

TEST_F(SafeDataQueueTest, ReportsSizesKeyFramesAndTimestamps) {
  LogCapture log;
  queue_.SetTag("q");
  for (int type : {I, P, I, A}) queue_.PushQueue(Frame(type, 10), ACTION_DROP_FAILD_RETURN);
  // Four frames of the 8 bytes that Frame puts in each.
  EXPECT_EQ(queue_.GetQueueDataSize(), 4 * 8);
  EXPECT_EQ(queue_.GetKeyFrameCount(), 2);
  EXPECT_EQ(queue_.ReadQueueItemTS(), 10u);
  queue_.SetAllQueueItemTS(1234567890123ull);
  EXPECT_TRUE(log.Contains("[DEBUG]", "SafeDataQueue::SetAllQueueItemTS",
                           "q SetAllQueueItemTS:1234567890123"));
  EXPECT_EQ(queue_.ReadQueueItemTS(), 1234567890123ull);
  EXPECT_EQ(queue_.GetTag(), "q");
}

TEST_F(SafeDataQueueTest, ListOfATypeSharesTheFramesAndCanBeQueuedAgain) {
  Fill({I, P, I, A});
  std::list<SafeData*> keys = queue_.GetListFromQueue(KD_FRAME_I);
  ASSERT_EQ(keys.size(), 2u);
  // One reference belongs to the queue and one to the list, so whoever takes the list has to see
  // those released.
  for (SafeData* frame : keys) EXPECT_EQ(frame->GetRefCount(), 2);
  EXPECT_EQ(queue_.GetQueueSize(), 4);

  SafeDataQueue other(nullptr, 0.5f, 0.8f, 1);
  // Copies pointers only and adds no references. The null entry has to be skipped.
  std::list<SafeData*> withNull = keys;
  withNull.push_back(nullptr);
  other.PushFrontList2Queue(&withNull);  // no capacity check: both go in
  other.PushFrontList2Queue(nullptr);
  EXPECT_EQ(other.GetQueueSize(), 2);
  // The other queue took over the list's references and releases them here; the frames live on
  // through queue_.
  other.ClearAllQueue();
  for (SafeData* frame : keys) EXPECT_EQ(frame->GetRefCount(), 1);
  // Taking the list left the first queue's frames and their order as they were.
  EXPECT_EQ(DrainTypes(), (std::vector<int>{I, P, I, A}));
}

TEST_F(SafeDataQueueTest, ResetReturnsToTheInitialState) {
  LogCapture log;
  Fill({I, P, B});
  queue_.SetMaxNum(3);
  queue_.SetFrameDropType(DROP_ALL_B);
  // The queue is I P B, so B goes and a wait for P begins; the wait is what Reset has to end.
  ASSERT_TRUE(queue_.PushQueue(Frame(P), ACTION_DROP_FAILD_RETURN));  // drops B, waits
  queue_.ClearAllQueue();
  EXPECT_EQ(queue_.GetFrameDropCount(), 1);  // ClearAllQueue keeps the count
  queue_.Reset(false);
  EXPECT_EQ(queue_.GetFrameDropCount(), 1);
  // A and B pass, which a wait for P would have discarded.
  EXPECT_EQ(ProbeWait(queue_), kNoWait);
  queue_.Reset(true);
  EXPECT_EQ(queue_.GetFrameDropCount(), 0);
  EXPECT_EQ(queue_.GetQueueSize(), 0);
}

// Frames carry producer and sequence number in their timestamp.
uint64_t Stamp(int producer, int sequence) {
  // The cast comes before the shift because shifting a 32-bit int by 32 is undefined. Producer 2,
  // sequence 5 gives 0x200000005.
  return (static_cast<uint64_t>(producer) << 32) | static_cast<uint64_t>(sequence);
}

TEST_F(SafeDataQueueTest, ProducersAndAConsumerLoseAndRepeatNothing) {
  constexpr int kProducers = 4;
  constexpr int kFrames = 2000;
  // With 8 places for 8000 frames the producers have to block again and again. No policy is set,
  // so no frame may be dropped.
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 8);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int s = 0; s < kFrames; ++s) {
        SafeData* frame = Frame(P, Stamp(p, s));
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(queue.PushQueue(frame, ACTION_DROP_FAILD_WAIT));
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  bool inOrder = true;
  for (int received = 0; received < kProducers * kFrames;) {
    SafeData* frame = queue.ReadQueue(true);
    // A waiting read can come back without a frame; it is not counted and the loop tries again.
    if (frame == nullptr) continue;
    const int producer = static_cast<int>(frame->mTs >> 32);
    const int sequence = static_cast<int>(frame->mTs & 0xFFFFFFFF);
    // Producers interleave freely, so order is checked for each one separately. A lost, repeated
    // or swapped frame breaks the match.
    inOrder = inOrder && sequence == next[producer];
    next[producer] = sequence + 1;
    frame->SelfRelease();
    ++received;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next, std::vector<int>(kProducers, kFrames));
  EXPECT_EQ(queue.GetQueueSize(), 0);
}

TEST_F(SafeDataQueueTest, ConcurrentDropsAccountForEveryFrame) {
  constexpr int kProducers = 4;
  constexpr int kFrames = 2000;
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 16);
  queue.SetFrameDropType(DROP_ALL);  // audio only: no wait is started
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int s = 0; s < kFrames; ++s) {
        SafeData* frame = Frame(A, Stamp(p, s));
        ASSERT_NE(frame, nullptr);
        // The queued frames are audio, which DROP_ALL may remove, so a full queue can make room
        // and the push succeeds.
        ASSERT_TRUE(queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN));
      }
      --producing;
    });
  }
  std::set<uint64_t> received;
  int repeated = 0;
  // The order of the two checks matters. Once producing is 0 nothing more is pushed, so an empty
  // queue is final. With the size read first, a producer could push and finish between the checks
  // and leave frames unread.
  while (producing > 0 || queue.GetQueueSize() > 0) {
    if (SafeData* frame = queue.ReadQueue(false)) {
      // insert reports false in second for a timestamp that was already received.
      repeated += received.insert(frame->mTs).second ? 0 : 1;
      frame->SelfRelease();
    }
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(static_cast<int>(received.size()) + queue.GetFrameDropCount(),
            kProducers * kFrames);
}

// Producers push a stream of I B B P B B ... with audio between the pictures, half of them
// waiting for room and half giving up at once; one consumer reads until they are done. Under
// every policy each accepted frame is read, or counted by exactly one figure.
class FrameConservationTest : public SafeDataQueueTest,
                              public ::testing::WithParamInterface<int> {};

TEST_P(FrameConservationTest, EveryAcceptedFrameIsDeliveredOrCounted) {
  constexpr int kProducers = 4;
  constexpr int kFrames = 2000;
  // Eleven entries, repeated by the remainder of the sequence number.
  constexpr int kPattern[] = {I, A, B, B, A, P, B, A, B, P, A};
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 16);
  queue.SetFrameDropType(static_cast<DropFrameType>(GetParam()));
  std::atomic<int> accepted{0};
  std::atomic<int> producing{kProducers};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      // Producers 0 and 2 wait for room, 1 and 3 give up at once.
      const auto action = p % 2 == 0 ? ACTION_DROP_FAILD_WAIT : ACTION_DROP_FAILD_RETURN;
      for (int s = 0; s < kFrames; ++s) {
        SafeData* frame = Frame(kPattern[s % std::size(kPattern)], Stamp(p, s));
        ASSERT_NE(frame, nullptr);
        if (queue.PushQueue(frame, action)) {
          ++accepted;
        } else {
          frame->SelfRelease();
        }
      }
      --producing;
    });
  }
  std::set<uint64_t> delivered;
  int repeated = 0;
  // Reading must go on while producers run, because those that wait depend on it for room.
  while (producing > 0) {
    if (SafeData* frame = queue.ReadQueue(false)) {
      repeated += delivered.insert(frame->mTs).second ? 0 : 1;
      frame->SelfRelease();
    }
  }
  for (std::thread& producer : producers) producer.join();
  queue.ClearAllQueue();  // what the consumer left behind
  EXPECT_EQ(repeated, 0);
  // Guards against the sum below holding merely as 0 = 0.
  EXPECT_GT(accepted, 0);
  // Frames thrown away by a wait belong in the sum, because their push returned true.
  EXPECT_EQ(static_cast<int>(delivered.size()) + queue.GetFrameDropCount() +
                queue.GetWaitDropCount() + queue.GetClearDropCount(),
            accepted.load());
  EXPECT_EQ(pool_.GetFreeDateSize(), pool_.GetMaxDataSize()) << "a frame did not come back";
}

// Range leaves out its end, hence the + 1. It relies on the policies being numbered from 0 without
// gaps.
INSTANTIATE_TEST_SUITE_P(EveryPolicy, FrameConservationTest,
                         ::testing::Range(0, DROP_ONE_B_P_I_A + 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(DropFrameTypeStr[info.param]);
                         });

}  // namespace
