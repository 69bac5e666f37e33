// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/ratecontrol/send_path_probe.h"

#include <algorithm>
#include <climits>

#include "rate_control/foundation/clock.h"

namespace kelda {

namespace {

// Merges what the sender reports with what the queue holds into one picture of the data still
// waiting. BeginSend, Sent and EndSend update the sender record under the lock; ReadWaiting copies
// that record, then asks the queue for its counts and adds the two. ReadSendPath hands out one
// such reading whole, while the single-figure getters that use ReadWaiting take a fresh one per
// call, so their figures may come from slightly different moments.
int ClampToInt(int64_t value) { return static_cast<int>(std::min<int64_t>(value, INT_MAX)); }

// `later` - `earlier`, 0 when not positive, at most INT_MAX.
int64_t SpanMs(uint64_t later, uint64_t earlier) {
  // The times are unsigned, so without this test a later time below the earlier one would wrap to
  // a huge span.
  if (later <= earlier) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(later - earlier, INT_MAX));
}

}  // namespace

SendPathProbe::SendPathProbe(SafeDataQueue* queue) : mQueue(queue), mSender{0, 0, -1, 0, 0} {
  kelda_lock_init(&mLock);
}

SendPathProbe::~SendPathProbe() { kelda_lock_destroy(&mLock); }

void SendPathProbe::BeginSend(const SafeData* frame) {
  const uint64_t nowMs = ClockNowMs();
  KeldaAutolock guard(&mLock);
  // The old frame's remainder must be counted before its record is overwritten, or those bytes
  // would be missing from bytesSent.
  EndSendLocked();
  if (frame == nullptr) return;
  mSender.bytesLeft = std::max(frame->mSize, 0);
  mSender.type = frame->mType;
  mSender.ts = frame->mTs;
  mSender.beganMs = nowMs;
}

void SendPathProbe::Sent(int64_t bytes) {
  if (bytes < 0) return;
  KeldaAutolock guard(&mLock);
  // A counter that would pass INT64_MAX stays there: it must never go back.
  mSender.bytesSent += std::min(bytes, INT64_MAX - mSender.bytesSent);
  // Sent(1040) on a frame of 1000 bytes adds 1040 to bytesSent but takes only 1000 here, so
  // EndSend then adds nothing.
  mSender.bytesLeft -= std::min(bytes, mSender.bytesLeft);
}

void SendPathProbe::EndSend() {
  KeldaAutolock guard(&mLock);
  EndSendLocked();
}

void SendPathProbe::EndSendLocked() {
  mSender.bytesSent += std::min(mSender.bytesLeft, INT64_MAX - mSender.bytesSent);
  mSender.bytesLeft = 0;
}

SendPathProbe::SenderState SendPathProbe::ReadSenderState() {
  KeldaAutolock guard(&mLock);
  return mSender;
}

SendPathProbe::Waiting SendPathProbe::ReadWaiting() {
  // The sender's state first, then the queue without the probe's lock: a frame the sender
  // reads meanwhile is at worst missing from this reading, never counted twice.
  const SenderState sender = ReadSenderState();
  const uint64_t nowMs = ClockNowMs();
  const int queued = mQueue->GetQueueSize();
  const int64_t queuedBytes = mQueue->GetQueueDataSize();
  const int queuedKeyFrames = mQueue->GetKeyFrameCount();
  const uint64_t oldestQueuedTs = mQueue->ReadQueueItemTS();  // all bits set: empty
  const uint64_t queuedSpanMs = mQueue->GetQueueDataDuration();
  // The queue is asked in separate calls and may change between them, so both the count and the
  // timestamp must say it holds something.
  const bool queueHolds = queued > 0 && oldestQueuedTs != UINT64_MAX;
  const uint64_t newestQueuedTs = oldestQueuedTs + queuedSpanMs;

  const bool inFlight = sender.bytesLeft > 0;
  Waiting waiting{};
  waiting.bytesSent = sender.bytesSent;
  waiting.bytes = queuedBytes + sender.bytesLeft;
  waiting.frames = std::max(queued, 0) + (inFlight ? 1 : 0);
  waiting.keyFrames = queuedKeyFrames + (inFlight && sender.type == KD_FRAME_I ? 1 : 0);
  int64_t ageMs = 0;
  if (inFlight) {
    ageMs = SpanMs(nowMs, sender.beganMs);
    // With the frame in flight at timestamp 1000, the oldest queued at 1040 and a queued span of
    // 200, the newest is 1240 and the age at least 240 ms.
    if (queueHolds) ageMs = std::max(ageMs, SpanMs(newestQueuedTs, sender.ts));
  } else if (queueHolds) {
    ageMs = static_cast<int64_t>(std::min<uint64_t>(queuedSpanMs, INT_MAX));
  }
  waiting.ageMs = static_cast<int>(ageMs);
  return waiting;
}

bool SendPathProbe::ReadSendPath(AdaptiveRateSample* sample) {
  if (sample == nullptr) return false;
  const Waiting waiting = ReadWaiting();
  sample->bytesSent = waiting.bytesSent;
  sample->bytesWaiting = waiting.bytes;
  sample->oldestWaitingAgeMs = waiting.ageMs;
  sample->keyFrameWaiting = waiting.keyFrames > 0;
  return true;
}

int SendPathProbe::GetQueueDataSize() { return ReadWaiting().frames; }

int SendPathProbe::GetMaxSize() {
  return static_cast<int>(std::min<unsigned>(mQueue->GetMaxNum(), INT_MAX));
}

int SendPathProbe::GetDelayMsInBuffer() { return ReadWaiting().ageMs; }

int SendPathProbe::GetBytesInBuffer() { return ClampToInt(ReadWaiting().bytes); }

int SendPathProbe::GetKeyFrameInBuffer() { return ReadWaiting().keyFrames; }

}  // namespace kelda
