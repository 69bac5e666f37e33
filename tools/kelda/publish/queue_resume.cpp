// SPDX-License-Identifier: BSD-3-Clause
#include "publish/queue_resume.h"

#include <list>
#include <vector>

namespace kelda_tool {

namespace {

// Empties a queue into a local vector, looks there for the newest KD_FRAME_I item, hands what may
// stay back to the queue and releases the rest.
bool IsVideo(const SafeData& item) {
  return item.mType == KD_FRAME_I || item.mType == KD_FRAME_P || item.mType == KD_FRAME_B;
}

}  // namespace

int DiscardBeforeNewestKeyFrame(SafeDataQueue* queue) {
  std::vector<SafeData*> queued;
  while (queue->GetQueueSize() > 0) {
    SafeData* item = queue->ReadQueue(false);
    if (item == nullptr) break;
    queued.push_back(item);
  }
  size_t first = queued.size();  // the newest key frame's place
  for (size_t i = queued.size(); i-- > 0;) {
    if (queued[i]->mType == KD_FRAME_I) {
      first = i;
      break;
    }
  }
  const bool keyFound = first < queued.size();
  int discarded = 0;
  std::list<SafeData*> kept;
  for (size_t i = 0; i < queued.size(); ++i) {
    SafeData* item = queued[i];
    // With I P audio I P, first is 3: items 0 to 2 go and 2 video frames are counted. With P audio
    // P, the audio stays and the count is 2.
    if (keyFound ? i >= first : !IsVideo(*item)) {
      kept.push_back(item);
      continue;
    }
    if (IsVideo(*item)) ++discarded;
    item->SelfRelease();
  }
  queue->PushFrontList2Queue(&kept);
  return discarded;
}

}  // namespace kelda_tool
