// SPDX-License-Identifier: BSD-3-Clause
// The frame kinds a push session counts, how they map to the queue's frame types, and their
// counts as text.
#ifndef KELDA_TOOL_FRAME_KINDS_H
#define KELDA_TOOL_FRAME_KINDS_H

#include <array>
#include <string>

namespace kelda_tool {

// Frame kinds as the queue knows them, indexed for the counters.
enum FrameKind { kKindI = 0, kKindP, kKindB, kKindAudio, kKindCount };

// The queue's frame type (KD_FRAME_*) of `kind`, which must be below kKindCount.
int QueueTypeOfKind(int kind);
// The kind of a queue frame type; any type that is not a video frame counts as audio.
int KindOfType(int type);
// "I", "P", "B", "audio", or "?".
const char* FrameKindName(int kind);
// "I 1 P 2 B 0 audio 3": each kind's name and count; without B for an encoder that makes none.
std::string FrameCountsText(const std::array<int, kKindCount>& counts, bool withB);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_FRAME_KINDS_H
