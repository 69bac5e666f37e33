// SPDX-License-Identifier: BSD-3-Clause
// What a resumed publisher sends of the queue that waited through the loss.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rate_control/rate_control.h>

#include "publish/queue_resume.h"

namespace {

constexpr int kCue = -1;  // the session's capture points: neither audio nor video

// The queue's items as letters: I, P, a(udio), c(ue), in order; the queue keeps them.
std::string Contents(SafeDataQueue* queue) {
  std::string text;
  std::list<SafeData*> items;
  while (queue->GetQueueSize() > 0) {
    SafeData* item = queue->ReadQueue(false);
    text += item->mType == KD_FRAME_I ? 'I' : item->mType == KD_FRAME_P ? 'P'
                                            : item->mType == KD_FRAME_AUDIO ? 'a' : 'c';
    items.push_back(item);
  }
  queue->PushFrontList2Queue(&items);
  return text;
}

TEST(QueueResumeTest, SendsFromTheNewestKeyFrameAndCountsTheVideoBefore) {
  struct Case {
    const char* queued;
    const char* kept;
    int discarded;
  };
  const Case cases[] = {
      {"IPaPcIPaP", "IPaP", 3},  // two GOPs: the older one goes, its audio and cue too
      {"caIPPaP", "IPPaP", 0},   // from the key frame on already
      {"PaPcaP", "aca", 3},      // no key frame: no video until the next one
      {"", "", 0},
      {"aac", "aac", 0},
  };
  for (const Case& c : cases) {
    SafeDataPool pool(64, 1);
    SafeDataQueue queue(nullptr, 0.5f, 0.8f, 100);
    uint64_t ts = 0;
    for (const char* kind = c.queued; *kind != '\0'; ++kind) {
      char byte = 0;
      const int type = *kind == 'I' ? KD_FRAME_I : *kind == 'P' ? KD_FRAME_P
                                                 : *kind == 'a' ? KD_FRAME_AUDIO : kCue;
      SafeData* item = pool.GetSafeData(&byte, 1, type, ts += 40);
      ASSERT_TRUE(queue.PushQueue(item, ACTION_DROP_FAILD_RETURN));
    }
    EXPECT_EQ(kelda_tool::DiscardBeforeNewestKeyFrame(&queue), c.discarded) << c.queued;
    EXPECT_EQ(Contents(&queue), c.kept) << c.queued;
    queue.ClearAllQueue();
  }
}

}  // namespace
