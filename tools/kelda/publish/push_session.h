// SPDX-License-Identifier: BSD-3-Clause
// A live publishing session in real time: synthetic picture and tone, libx264 and AAC
// encoders, the library's SafeDataPool and SafeDataQueue between the encoder and a sender
// thread that writes to an RTMP connection, a bit-rate controller, optional link shaping, a
// viewer, and quality reports through KeldaMonitorLog.
#ifndef KELDA_TOOL_PUSH_SESSION_H
#define KELDA_TOOL_PUSH_SESSION_H

#include <functional>
#include <string>
#include <vector>

#include "session/bandwidth_trace.h"
#include "publish/live_encoder.h"
#include "sim/push_sim.h"
#include "session/rate_controllers.h"
#include "publish/stream_viewer.h"

namespace kelda_tool {

struct PushOptions : RateOptions {
  std::string url;
  TlsSettings tls;  // for an rtmps:// URL
  double durationS = 60;
  VideoSettings video;
  bool audio = true;
  int audioKbps = 64;
  int dropPolicy = 1;  // DROP_GOPS
  int queueFrames = 100;
  Controller controller = Controller::kRateControl;
  bool shaped = false;  // the link follows `trace`
  BandwidthTrace trace;
  bool watch = false;
  std::string reportUrl;  // empty: no quality reports
  int sendBufferBytes = 64 * 1024;
  std::string fontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // What is captured: the test pattern and its tone without inputs; else pictures from the
  // first input that has them (the test pattern if none has) and sound from the first that
  // has it (none if none has). Each is a file, a URL or a device (see ParseInputAddress).
  std::vector<std::string> inputs;
  bool loop = false;     // an input file starts again at its end
  std::string caption;   // drawn on every picture; empty: the source's own (the capture time)
  // A lost connection is tried again this many times (0: the loss ends the session); a
  // connect, handshake or publish that takes longer than the time-out fails, and a
  // connection that moves nothing for that long is lost.
  int reconnectAttempts = 5;
  double timeoutS = 10;
};

// One second of the session. bandwidthKbps is the link's rate (-1 when not shaped),
// bitrateKbps the rate set, queueDelayMs the age of the oldest frame not yet written to the
// socket at the end of the second.
struct PushSecond : PushSimSecond {
  double encoderKbps = 0;  // what the video encoder produced in the second
  int unsentBytes = 0;     // in the socket, not yet acknowledged
};

// The connection's losses and resumes.
struct ReconnectSummary {
  int count = 0;          // resumes
  double downS = 0;       // from each loss to its resume (or the end), added up
  int framesDiscarded = 0;  // video frames older than the newest key frame at a resume
  double longestGapS = 0;   // the longest of those outages
};

struct PushSummary {
  SessionSummary queue;  // utilisation and time above are meaningful only on a shaped link
  bool shaped = false;
  double durationS = 0;  // the time the session ran
  int framesSent = 0;    // video frames written to the connection
  int encoderFrames = 0;
  double encoderMeanKbps = 0;
  bool watched = false;
  ViewerSummary viewer;
  ReconnectSummary reconnects;
};

struct PushResult {
  bool started = false;  // connected and publishing; without it only `error` counts
  std::string error;     // why the session failed, empty when it ran to its end
  std::vector<PushSecond> seconds;
  PushSummary summary;
};

using PushSecondCallback = std::function<void(const PushSecond&)>;

// Runs the session until its duration is over, Ctrl-C, the end of an input, or a failure;
// `onSecond` sees each second as it ends. An input that cannot be opened fails the session
// before it connects. Call from one thread at a time.
PushResult RunPushSession(const PushOptions& options, const PushSecondCallback& onSecond);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PUSH_SESSION_H
