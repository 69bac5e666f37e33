// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/buffers/safe_data_queue.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

#include "rate_control/foundation/kelda_log.h"

// Passes frames from writers to readers through a capped list and sheds frames by a chosen policy
// when it is full. PushQueue takes over the caller's reference when it returns true, and ReadQueue
// hands it to the reader; frames dropped or cleared in between are released here. After a loss of
// video, mWaitFlag makes PushQueue discard frames until a suitable type arrives. mLock guards this
// state, and list nodes move between mQueue and mSpareNodes so that they can be reused.
// ClearAllQueue and Close wake blocked threads, and Reset prepares the queue for another run.
const char* const DropFrameTypeStr[12] = {
    "DROP_NONE",      "DROP_GOPS",        "DROP_ALL_VIDEO", "DROP_ALL",
    "DROP_ALL_B",     "DROP_ALL_B_P",     "DROP_ALL_B_P_I", "DROP_ALL_B_P_I_A",
    "DROP_ONE_B",     "DROP_ONE_B_P",     "DROP_ONE_B_P_I", "DROP_ONE_B_P_I_A",
};

namespace {

constexpr int kReadWaitMs = 15000;
// The queue's layout is part of the library's ABI, so Close's state is kept in mDropType, in a
// bit above every policy; the policy itself stays in the low bits.
constexpr int kClosedBit = 1 << 16;

// A closed queue with policy 1 stores 65536 + 1 = 65537, from which this gives 1 again.
int PolicyOf(int dropType) { return dropType & ~kClosedBit; }
bool IsClosedState(int dropType) { return (dropType & kClosedBit) != 0; }
// Above every frame type: no video was lost.
constexpr int kNoVideoLost = KD_FRAME_B + 1;

// The policies other than DROP_GOPS: the minimum types to try, in order, until one removes
// something, either with DropAll or with DropOne.
struct DropPlan {
  // True removes one frame and those that depend on it, false all frames from the minimum type up.
  bool dropOne;
  // Entries of minTypes in use; those after them are not read.
  int steps;
  int minTypes[4];
};

// Indexed by the policy value, so the rows must keep the order of DropFrameType. A plan with no
// steps removes nothing, which leaves a full queue to the caller's action.
constexpr DropPlan kDropPlans[] = {
    {false, 0, {}},                                           // DROP_NONE
    {false, 0, {}},                                           // DROP_GOPS, not a plan
    {false, 1, {KD_FRAME_I}},                                 // DROP_ALL_VIDEO
    {false, 1, {KD_FRAME_AUDIO}},                             // DROP_ALL
    {false, 1, {KD_FRAME_B}},                                 // DROP_ALL_B
    {false, 2, {KD_FRAME_B, KD_FRAME_P}},                     // DROP_ALL_B_P
    {false, 3, {KD_FRAME_B, KD_FRAME_P, KD_FRAME_I}},         // DROP_ALL_B_P_I
    {false, 4, {KD_FRAME_B, KD_FRAME_P, KD_FRAME_I, KD_FRAME_AUDIO}},  // DROP_ALL_B_P_I_A
    {true, 1, {KD_FRAME_B}},                                  // DROP_ONE_B
    {true, 2, {KD_FRAME_B, KD_FRAME_P}},                      // DROP_ONE_B_P
    {true, 3, {KD_FRAME_B, KD_FRAME_P, KD_FRAME_I}},          // DROP_ONE_B_P_I
    {true, 4, {KD_FRAME_B, KD_FRAME_P, KD_FRAME_I, KD_FRAME_AUDIO}},  // DROP_ONE_B_P_I_A
};
// Catches a missing or extra row, but not two rows in the wrong order.
static_assert(sizeof(kDropPlans) / sizeof(kDropPlans[0]) == DROP_ONE_B_P_I_A + 1,
              "one plan per policy");

// Types 0, 1 and -1 (an AMF0 message) are never dropped.
bool IsKept(int type) { return type == KD_FRAME_KEEP_0 || type == KD_FRAME_KEEP_1 || type == -1; }

// `maxNum` × `fraction`, truncated; out-of-range products are clamped instead of overflowing.
unsigned ThresholdOf(unsigned maxNum, float fraction) {
  // 100 × 0.75 gives a threshold of 75.
  const float level = static_cast<float>(maxNum) * fraction;
  // Written as a negation so that NaN gives 0 too.
  if (!(level > 0.0f)) return 0;
  // From 2^32 up the value does not fit a 32-bit unsigned, and converting it would be undefined.
  if (level >= 4294967296.0f) return UINT_MAX;
  return static_cast<unsigned>(level);
}

}  // namespace

SafeDataQueue::SafeDataQueue(SafeDataQueueStateListener* listener, float first, float second,
                             int maxNum)
    : mMaxNum(static_cast<unsigned>(maxNum)),
      mListener(listener),
      mFirstFraction(first),
      mSecondFraction(second) {
  kelda_lock_init(&mLock);
  kelda_cond_init(&mReadCond);
  kelda_cond_init(&mWriteCond);
  SetThresholds();
  LOGD("%p %s SafeDataQueue constroctor", static_cast<void*>(this), mTag.c_str());
}

SafeDataQueue::~SafeDataQueue() {
  // Takes mLock and signals both conditions, so it has to run before they are destroyed.
  ClearAllQueue();
  kelda_cond_destroy(&mReadCond);
  kelda_cond_destroy(&mWriteCond);
  kelda_lock_destroy(&mLock);
  LOGD("%p  %s SafeDataQueue destroctor", static_cast<void*>(this), mTag.c_str());
}

void SafeDataQueue::SetThresholds() {
  mFirstThreshold = ThresholdOf(mMaxNum, mFirstFraction);
  mSecondThreshold = ThresholdOf(mMaxNum, mSecondFraction);
}

// Works on the size before the current push or read. Below the first threshold the last state
// holds until the queue is empty. With a cap of 100 and thresholds 25 and 75, size 80 reports the
// second threshold, 60 the first, 10 still the first, and 0 empty.
void SafeDataQueue::UpdataState() {
  const unsigned size = static_cast<unsigned>(mQueue.size());
  int state = size > 0 ? mState : QUEUE_STATE_EMPTY;
  if (size >= mFirstThreshold) state = QUEUE_STATE_FIRST_THRESHOLD;
  if (size >= mSecondThreshold) state = QUEUE_STATE_SECOND_THRESHOLD;
  if (size == mMaxNum) state = QUEUE_STATE_FULL;
  if (mListener == nullptr || state == mState) return;
  // Recorded before the call, so that a listener calling back into the queue is not told
  // the same change again.
  mState = state;
  // Runs with mLock held, so a slow listener holds up readers and writers.
  mListener->OnQueueStateChange(state, mTag);
}

// True means the reference is taken over, even if the frame was discarded at once. On false the
// caller still owns it and must release it.
bool SafeDataQueue::PushQueue(SafeData* frame, BUFFER_FULL_ACTION action) {
  if (frame == nullptr) return false;
  KeldaAutolock guard(&mLock);
  if (IsClosedState(mDropType)) return RefuseClosedPush();
  UpdataState();
  const int type = frame->mType;
  if (mWaitFlag && type >= KD_FRAME_AUDIO) {
    if (type > mWaitFrameType || type == KD_FRAME_AUDIO) {
      frame->SelfRelease();
      ++mWaitDropCount;
      LOGD("%s wait frame not match wait_type=%d now_type=%d", mTag.c_str(), mWaitFrameType,
           type);
      return true;
    }
    mWaitFlag = false;
    mWaitFrameType = KD_FRAME_B;
  }
  // The policy runs only on a full queue, and `action` matters only if it removed nothing.
  if (mQueue.size() >= mMaxNum && DropFrame() == 0) {
    if (action == ACTION_DROP_FAILD_WAIT) {
      // The size is tested again after each wake-up, as another writer may have taken the place.
      while (mQueue.size() >= mMaxNum && !mExit && !IsClosedState(mDropType)) {
        kelda_cond_wait(&mWriteCond, &mLock);
      }
      // Pass the release on, so that every writer blocked here returns, not only the first.
      if (mExit || IsClosedState(mDropType)) kelda_cond_signal(&mWriteCond);
      if (IsClosedState(mDropType)) return RefuseClosedPush();
    } else if (action == ACTION_DROP_FAILD_RETURN) {
      LOGW("%s ReadQueue faild1\xEF\xBC" "?ACTION_DROP_FAILD_RETURN!", mTag.c_str());
      return false;
    } else {
      // Any other action raises the cap by one for good: a full queue of 10 now takes 11.
      ++mMaxNum;
    }
  }
  // Still needed here: mExit can end the wait while the queue is full, and one drop may not be
  // enough when the queue is above its cap.
  if (mQueue.size() < mMaxNum) {
    if (!Append(frame)) {
      LOGE("%s PushQueue failed: no memory for the queue entry", mTag.c_str());
      return false;
    }
    kelda_cond_signal(&mReadCond);
    return true;
  }
  LOGW("%s PushQueue failed2 mQueue.size()=%d mMaxNum=%d", mTag.c_str(),
       static_cast<int>(mQueue.size()), static_cast<int>(mMaxNum));
  return false;
}

// The reader receives the queue's reference and must release the frame.
SafeData* SafeDataQueue::ReadQueue(bool wait) {
  KeldaAutolock guard(&mLock);
  if (IsClosedState(mDropType)) return ReadClosed();
  UpdataState();
  if (mQueue.empty()) {
    if (!wait) {
      LOGE("%s ReadQueue faild1", mTag.c_str());
      return nullptr;
    }
    // Waits once, not in a loop, so a wake-up that finds the queue empty also returns null.
    kelda_cond_wait_time(&mReadCond, &mLock, kReadWaitMs);
    if (IsClosedState(mDropType)) return ReadClosed();
    if (mQueue.empty()) {
      LOGE("%s ReadQueue faild2", mTag.c_str());
      return nullptr;
    }
  }
  SafeData* frame = PopFront();
  // One place became free, so one writer is woken.
  kelda_cond_signal(&mWriteCond);
  return frame;
}

// Unlike Close, this leaves the queue accepting frames.
void SafeDataQueue::ClearAllQueue() {
  KeldaAutolock guard(&mLock);
  ReleaseAll(true);
  // Stays set until Reset; meanwhile a writer that would wait for room gets false instead of
  // blocking.
  mExit = true;
  kelda_cond_signal(&mReadCond);
  kelda_cond_signal(&mWriteCond);
  LOGD("%s ClearAllQueue", mTag.c_str());
}

// From here on pushes are refused and reads return null, until Reset removes the bit.
void SafeDataQueue::Close() {
  KeldaAutolock guard(&mLock);
  ReleaseAll(true);
  mDropType |= kClosedBit;
  // Each woken reader and writer passes the signal on (there is no broadcast).
  kelda_cond_signal(&mReadCond);
  kelda_cond_signal(&mWriteCond);
  LOGD("%s Close", mTag.c_str());
}

bool SafeDataQueue::IsClosed() {
  KeldaAutolock guard(&mLock);
  return IsClosedState(mDropType);
}

bool SafeDataQueue::RefuseClosedPush() {
  LOGD("%s PushQueue refused: the queue is closed", mTag.c_str());
  return false;
}

SafeData* SafeDataQueue::ReadClosed() {
  kelda_cond_signal(&mReadCond);
  LOGD("%s ReadQueue: the queue is closed", mTag.c_str());
  return nullptr;
}

void SafeDataQueue::Reset(bool resetDropCount) {
  KeldaAutolock guard(&mLock);
  // Runs before the counters are cleared, so these frames appear in mClearDropCount only when the
  // counts are kept.
  ReleaseAll(false);
  mDropType = PolicyOf(mDropType);
  if (resetDropCount) {
    mDropCount = 0;
    mWaitDropCount = 0;
    mClearDropCount = 0;
  }
  mState = QUEUE_STATE_EMPTY;
  mWaitFlag = false;
  mWaitFrameType = KD_FRAME_B;
  mExit = false;
  LOGD("%p Reset %s", static_cast<void*>(this), mTag.c_str());
}

void SafeDataQueue::SetFrameDropType(DropFrameType type) {
  KeldaAutolock guard(&mLock);
  // The unsigned comparison rejects negative values as well; an invalid type leaves the policy as
  // it was.
  if (static_cast<unsigned>(type) <= DROP_ONE_B_P_I_A) {
    // Keeps the closed bit, so changing the policy does not reopen the queue.
    mDropType = (mDropType & kClosedBit) | type;
  }
}

DropFrameType SafeDataQueue::GetFrameDropType() {
  KeldaAutolock guard(&mLock);
  return static_cast<DropFrameType>(PolicyOf(mDropType));
}

int SafeDataQueue::GetFrameDropCount() {
  KeldaAutolock guard(&mLock);
  return mDropCount;
}

int SafeDataQueue::GetWaitDropCount() {
  KeldaAutolock guard(&mLock);
  return mWaitDropCount;
}

int SafeDataQueue::GetClearDropCount() {
  KeldaAutolock guard(&mLock);
  return mClearDropCount;
}

// Lowering the cap drops nothing by itself. The queue counts as full until its size falls below
// the new cap.
void SafeDataQueue::SetMaxNum(unsigned maxNum) {
  KeldaAutolock guard(&mLock);
  mMaxNum = maxNum;
  SetThresholds();
}

unsigned SafeDataQueue::GetMaxNum() {
  KeldaAutolock guard(&mLock);
  return mMaxNum;
}

int SafeDataQueue::GetQueueSize() {
  KeldaAutolock guard(&mLock);
  return static_cast<int>(mQueue.size());
}

bool SafeDataQueue::IsFull() {
  KeldaAutolock guard(&mLock);
  return mQueue.size() >= mMaxNum;
}

int SafeDataQueue::GetQueueDataSize() {
  KeldaAutolock guard(&mLock);
  // Summed in 64 bits and clamped, because the total of many int sizes can exceed an int.
  long long bytes = 0;
  for (const SafeData* frame : mQueue) bytes += frame->mSize;
  return static_cast<int>(std::min<long long>(bytes, INT_MAX));
}

unsigned SafeDataQueue::GetQueueDataDuration() {
  KeldaAutolock guard(&mLock);
  if (mQueue.size() < 2) return 0;
  // Subtracting in 32 bits survives a timestamp wrap: from 4294967290 to 10 the span is 16. If the
  // last frame is older than the first, as with 50 and then 40, the signed span is -10 and the
  // result 0.
  const uint32_t span =
      static_cast<uint32_t>(mQueue.back()->mTs) - static_cast<uint32_t>(mQueue.front()->mTs);
  const int32_t signedSpan = static_cast<int32_t>(span);
  return signedSpan > 0 ? static_cast<unsigned>(signedSpan) : 0;
}

int SafeDataQueue::GetKeyFrameCount() {
  KeldaAutolock guard(&mLock);
  return static_cast<int>(std::count_if(mQueue.begin(), mQueue.end(), [](const SafeData* frame) {
    return frame->mType == KD_FRAME_I;
  }));
}

uint64_t SafeDataQueue::ReadQueueItemTS() {
  KeldaAutolock guard(&mLock);
  // The maximum value marks an empty queue, since 0 can be a real timestamp.
  return mQueue.empty() ? UINT64_MAX : mQueue.front()->mTs;
}

void SafeDataQueue::SetAllQueueItemTS(uint64_t ts) {
  KeldaAutolock guard(&mLock);
  for (SafeData* frame : mQueue) frame->mTs = ts;
  LOGD("%s SetAllQueueItemTS:%llu", mTag.c_str(), static_cast<unsigned long long>(ts));
}

// The frames stay queued; each one returned carries an extra reference that the caller must
// release.
std::list<SafeData*> SafeDataQueue::GetListFromQueue(KDFrameType type) {
  KeldaAutolock guard(&mLock);
  std::list<SafeData*> frames;
  try {
    for (SafeData* frame : mQueue) {
      if (frame->mType != type) continue;
      // Listed before the reference is added, so if push_back throws, the handler releases only
      // references that were really taken.
      frames.push_back(frame);
      frame->SelfCopy();
    }
  } catch (const std::bad_alloc&) {
    for (SafeData* frame : frames) frame->SelfRelease();
    throw;
  }
  return frames;
}

// Takes over the references of the listed frames but leaves the list itself unchanged. The frames
// join the back of the queue in list order.
void SafeDataQueue::PushFrontList2Queue(std::list<SafeData*>* frames) {
  if (frames == nullptr) return;
  KeldaAutolock guard(&mLock);
  if (IsClosedState(mDropType)) {
    for (SafeData* frame : *frames) {
      if (frame == nullptr) continue;
      frame->SelfRelease();
      ++mClearDropCount;
    }
    LOGD("%s PushFrontList2Queue: the queue is closed, frames released", mTag.c_str());
    return;
  }
  for (SafeData* frame : *frames) {
    // The cap is not checked here, so the queue can grow beyond mMaxNum.
    if (frame == nullptr || Append(frame)) continue;
    LOGE("%s PushFrontList2Queue: no memory for the queue entry, frame released", mTag.c_str());
    frame->SelfRelease();
  }
}

void SafeDataQueue::SetTag(std::string tag) {
  KeldaAutolock guard(&mLock);
  mTag = std::move(tag);
}

std::string SafeDataQueue::GetTag() {
  KeldaAutolock guard(&mLock);
  return mTag;
}

// Steps run from the least needed type upwards and stop at the first that removes something. With
// DROP_ALL_B_P, P frames are dropped only if no B frame was queued.
int SafeDataQueue::DropFrame() {
  int removed = 0;
  const int policy = PolicyOf(mDropType);
  if (policy < DROP_NONE || policy > DROP_ONE_B_P_I_A) {
    LOGE("mDropType is invalid");
  } else if (policy == DROP_GOPS) {
    removed = DropGops();
  } else {
    const DropPlan& plan = kDropPlans[policy];
    for (int step = 0; step < plan.steps && removed == 0; ++step) {
      removed = plan.dropOne ? DropOne(plan.minTypes[step]) : DropAll(plan.minTypes[step]);
    }
  }
  mDropCount += removed;
  return removed;
}

// Removes the frames before `end` whose type satisfies `drop`. List iterators survive the removal
// of other nodes, so `end` stays valid throughout.
template <typename Predicate>
int SafeDataQueue::RemoveBefore(std::list<SafeData*>::iterator end, Predicate drop) {
  int removed = 0;
  int lowestVideo = kNoVideoLost;
  for (auto it = mQueue.begin(); it != end;) {
    const int type = (*it)->mType;
    if (!drop(type)) {
      ++it;
      continue;
    }
    // A lower video type is a more serious loss: after losing P and B frames the lowest is P, so
    // only a key frame will do.
    if (type > KD_FRAME_AUDIO) lowestVideo = std::min(lowestVideo, type);
    it = RemoveFrame(it);
    ++removed;
  }
  EnterWaitAfterLoss(lowestVideo);
  return removed;
}

int SafeDataQueue::DropAll(int minType) {
  return RemoveBefore(mQueue.end(), [minType](int type) { return type >= minType; });
}

int SafeDataQueue::DropOne(int minType) {
  auto it = std::find_if(mQueue.begin(), mQueue.end(),
                         [minType](const SafeData* frame) { return frame->mType >= minType; });
  if (it == mQueue.end()) return 0;
  const int type = (*it)->mType;
  it = RemoveFrame(it);
  // No video was lost, so nothing depends on the frame.
  if (type < KD_FRAME_I || type > KD_FRAME_B) return 1;
  // Later frames of the lost frame's kind and above depend on it, up to the next frame that
  // does not (a key frame after a lost I or P; an I or P frame after a lost B).
  const int dependentFrom = type == KD_FRAME_B ? KD_FRAME_B : KD_FRAME_P;
  int removed = 1;
  while (it != mQueue.end()) {
    const int next = (*it)->mType;
    if (next >= dependentFrom) {
      it = RemoveFrame(it);
      ++removed;
    } else if (next < KD_FRAME_I) {
      // Audio and lower types do not depend on video and are stepped over.
      ++it;
    } else {
      // The queue already holds a frame that decodes without the lost one, so no wait is needed.
      return removed;
    }
  }
  mWaitFlag = true;
  mWaitFrameType = dependentFrom - 1;
  return removed;
}

int SafeDataQueue::DropGops() {
  LOGD("%s DropGops in", mTag.c_str());
  int removed = 0;
  if (!mQueue.empty()) {
    auto key = std::prev(mQueue.end());
    while (key != mQueue.begin() && (*key)->mType != KD_FRAME_I) --key;
    if ((*key)->mType == KD_FRAME_I) LOGD("%s DropGops find Key Frame", mTag.c_str());
    auto end = key;
    if (key == mQueue.begin()) {
      LOGD("%s DropGops it == mQueue.begin() type=%d ts=%llu", mTag.c_str(), (*key)->mType,
           static_cast<unsigned long long>((*key)->mTs));
      end = mQueue.end();
    } else {
      LOGD("%s DropGops find last I frame remove all before it", mTag.c_str());
    }
    removed = RemoveBefore(end, [](int type) { return !IsKept(type); });
  }
  LOGD("%s DropGops out mWaitFlag=%d mWaitFrameType=%d", mTag.c_str(), mWaitFlag ? 1 : 0,
       mWaitFrameType);
  return removed;
}

void SafeDataQueue::EnterWaitAfterLoss(int lowestLostVideoType) {
  // The marker for no lost video lies above B, so dropping only audio leaves the wait state alone.
  if (lowestLostVideoType > KD_FRAME_B) return;
  mWaitFlag = true;
  // Only B frames lost: a P or I frame decodes again; otherwise only a key frame does.
  mWaitFrameType = lowestLostVideoType == KD_FRAME_B ? KD_FRAME_P : KD_FRAME_I;
}

std::list<SafeData*>::iterator SafeDataQueue::RemoveFrame(std::list<SafeData*>::iterator it) {
  SafeData* frame = *it;
  // Taken before the splice, after which `it` belongs to the spare list and its successor would be
  // found there.
  auto next = std::next(it);
  mSpareNodes.splice(mSpareNodes.end(), mQueue, it);
  // The last release locks the frame's pool while mLock is held, so the order is queue first, then
  // pool.
  frame->SelfRelease();
  return next;
}

// False means that no node could be allocated; the queue is then unchanged and the frame not
// released.
bool SafeDataQueue::Append(SafeData* frame) {
  if (mSpareNodes.empty()) {
    try {
      mQueue.push_back(frame);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // A spare node still holds an old pointer, so it is overwritten before it joins the queue. This
  // path allocates nothing and cannot fail.
  mSpareNodes.front() = frame;
  mQueue.splice(mQueue.end(), mSpareNodes, mSpareNodes.begin());
  return true;
}

// The queue must not be empty. The reference passes to the caller, and the node is kept for a
// later Append.
SafeData* SafeDataQueue::PopFront() {
  SafeData* frame = mQueue.front();
  mSpareNodes.splice(mSpareNodes.end(), mQueue, mQueue.begin());
  return frame;
}

// Caller holds mLock. Each frame leaves the list before it is released, and each adds to
// mClearDropCount, not to mDropCount.
void SafeDataQueue::ReleaseAll(bool warnForAmf0) {
  while (!mQueue.empty()) {
    SafeData* frame = PopFront();
    if (warnForAmf0 && frame->mType == -1) LOGW("amf0 msg release!");
    frame->SelfRelease();
    ++mClearDropCount;
  }
}
