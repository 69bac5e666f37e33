// SPDX-License-Identifier: BSD-3-Clause
// kelda play's player in real time: an RTMP play connection on the network thread feeds the
// jitter buffer; the playing thread starts when the buffer holds enough, decodes, plays the
// audio through the paced sink whose clock it follows, presents each picture when it is due,
// stalls when the buffer runs dry, and skips ahead when it holds too much.
#ifndef KELDA_TOOL_PLAY_PLAY_SESSION_H
#define KELDA_TOOL_PLAY_PLAY_SESSION_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "play/picture_output.h"
#include "play/wav_output.h"
#include "publish/tls_relay.h"

namespace kelda_tool {

struct PlayOptions {
  std::string url;
  TlsSettings tls;  // for an rtmps:// URL
  int timeoutS = 10;
  int reconnects = 0;
  int bufferMs = 500;
  int maxLatencyMs = 1500;
  int audioRate = 48000;
  double durationS = 0;  // 0: until the stream ends
  std::string reportUrl;  // empty: no quality reports
};

// One second of playing.
struct PlaySecond {
  int second = 0;
  int bufferMs = 0;        // media in the jitter buffer at the end of the second
  double latencyMs = -1;   // median of the second's presented pictures; -1 for none
  double receivedKbps = 0;
  int presented = 0;
  int dropped = 0;         // pictures too late to present
  int stallsBegun = 0;
  int stalls = 0;          // so far
  double stalledMs = 0;    // of this second
  int reconnects = 0;      // so far
};

struct Percentiles {
  double p50 = 0;
  double p95 = 0;
  double max = 0;
};

struct PlaySummary {
  // From the start of the run; negative when it did not happen.
  double connectMs = -1;
  double firstVideoMs = -1;
  double firstAudioMs = -1;
  int64_t framesReceived = 0;  // video frames demuxed
  int64_t framesDecoded = 0;
  int64_t framesPresented = 0;
  int64_t framesDroppedLate = 0;
  int64_t framesSkipped = 0;   // skipped to catch up
  int stalls = 0;
  double stallS = 0;
  bool audio = false;          // played with the audio clock
  Percentiles avSyncMs;        // of |picture time - audio clock|
  bool latency = false;        // capture times came with the stream
  Percentiles latencyMs;
  std::string latencySource;   // "cue_point" or "metadata"
  int reconnects = 0;
  double bitrateKbps = 0;
  double durationS = 0;
  int64_t damagedTags = 0;     // refused by the demuxer or the decoders: skipped
  // "stream ended", "duration", "interrupted", "connection lost" or "output failed"
  std::string ended;
};

struct PlayResult {
  bool started = false;  // the play was confirmed; without it only `error` counts
  std::string error;     // why the run failed, empty when it did not
  std::vector<PlaySecond> seconds;
  PlaySummary summary;
};

using PlaySecondCallback = std::function<void(const PlaySecond&)>;

// Plays until the stream ends, the duration is over, Ctrl-C, or a failure. `pictures`
// presents (and writes) each picture; `audio`, when not null, gets what the sink consumed.
// `onSecond` sees each second as it ends. One thread at a time.
PlayResult RunPlaySession(const PlayOptions& options, PictureOutput* pictures, WavOutput* audio,
                          const PlaySecondCallback& onSecond);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_PLAY_SESSION_H
