// SPDX-License-Identifier: BSD-3-Clause
// What a publisher's queue sends after a resume: from its newest video key frame on, so that
// a viewer gets a decodable picture at once and no more of the outage's backlog than that.
#ifndef KELDA_TOOL_QUEUE_RESUME_H
#define KELDA_TOOL_QUEUE_RESUME_H

#include <rate_control/rate_control.h>

namespace kelda_tool {

// Releases the queued items before the newest key frame (video, audio and items of other
// types alike) and keeps the rest in order; with no key frame queued, releases the video
// and keeps the rest. Returns the video frames released. Other threads may push meanwhile.
int DiscardBeforeNewestKeyFrame(SafeDataQueue* queue);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_QUEUE_RESUME_H
