// SPDX-License-Identifier: BSD-3-Clause
// The viewer of kelda push: a second RTMP connection that plays the published stream, reads
// the arriving tags with the library's FlvTagDemuxer as a player would, and measures the
// delay of each video frame from its capture (its timestamp) to its arrival.
#ifndef KELDA_TOOL_STREAM_VIEWER_H
#define KELDA_TOOL_STREAM_VIEWER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "publish/rtmp_connection.h"
#include "session/session_statistics.h"

namespace kelda_tool {

struct ViewerSummary {
  int frames = 0;
  double p50DelayMs = 0;
  double p95DelayMs = 0;
  double maxDelayMs = 0;
  int stalls = 0;  // gaps of more than 500 ms between arriving video frames
  double stallS = 0;
  bool metadata = false;  // an onMetaData with a picture size arrived
};

class StreamViewer {
 public:
  using Clock = std::chrono::steady_clock;

  // `epoch` is the session's time 0: a frame with timestamp t was captured at epoch + t.
  explicit StreamViewer(Clock::time_point epoch) : mEpoch(epoch) {}
  ~StreamViewer();
  StreamViewer(const StreamViewer&) = delete;
  StreamViewer& operator=(const StreamViewer&) = delete;

  // Connects (an rtmps:// URL with `tls`) and starts playing on a thread of its own. False
  // with `error` set.
  bool Start(const std::string& url, const TlsSettings& tls, std::string* error);
  // Ends the connection and joins the thread.
  void Stop();

  // The median delay of the frames that arrived since the previous call, or -1 for none.
  double TakeSecondDelayMs();
  ViewerSummary Summary();

 private:
  void Run();
  void OnVideoFrame(uint32_t timestampMs);

  const Clock::time_point mEpoch;
  RtmpConnection mConnection;
  std::thread mThread;
  std::mutex mMutex;
  std::vector<double> mDelays;  // exact: a near viewer's delays are below a millisecond
  size_t mSecondStart = 0;
  double mLastArrivalMs = -1;
  bool mMetadata = false;
  int mStalls = 0;
  double mStallMs = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_STREAM_VIEWER_H
