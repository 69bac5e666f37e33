// SPDX-License-Identifier: BSD-3-Clause
#include "session/frame_kinds.h"

#include <sstream>

#include <rate_control/rate_control.h>

namespace kelda_tool {

namespace {

// Translates between counter indexes and the queue's frame types through one table, whose order
// must match FrameKind, and writes the counts as text. The reverse lookup searches that same
// table, so the two directions agree.
constexpr int kQueueType[kKindCount] = {KD_FRAME_I, KD_FRAME_P, KD_FRAME_B, KD_FRAME_AUDIO};

}  // namespace

int QueueTypeOfKind(int kind) { return kQueueType[kind]; }

int KindOfType(int type) {
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kQueueType[kind] == type) return kind;
  }
  return kKindAudio;
}

const char* FrameKindName(int kind) {
  static const char* const kNames[kKindCount] = {"I", "P", "B", "audio"};
  return kind >= 0 && kind < kKindCount ? kNames[kind] : "?";
}

std::string FrameCountsText(const std::array<int, kKindCount>& counts, bool withB) {
  std::ostringstream text;
  for (int kind = 0; kind < kKindCount; ++kind) {
    if (kind == kKindB && !withB) continue;
    // The separator depends on the kind, not on what was written before; this works because kind 0
    // is never skipped.
    text << (kind ? " " : "") << FrameKindName(kind) << ' ' << counts[kind];
  }
  return text.str();
}

}  // namespace kelda_tool
