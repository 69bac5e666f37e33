// SPDX-License-Identifier: BSD-3-Clause
// The viewer of kelda push: a second RTMP connection that plays the published stream, reads
// the arriving tags with the library's FlvTagDemuxer as a player would, and measures the
// delay of each video frame from its capture (its timestamp) to its arrival. A connection
// that ends is opened again (probing the server in between) until the viewer is stopped.
#ifndef KELDA_TOOL_STREAM_VIEWER_H
#define KELDA_TOOL_STREAM_VIEWER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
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
  int metadataMessages = 0;  // of them, one per publish the viewer saw
  int reconnects = 0;        // the viewer's own, after its connection ended
  std::vector<double> gapsS;  // for each resume of the publisher, the pictures' gap across it
};

class StreamViewer {
 public:
  using Clock = std::chrono::steady_clock;

  // `epoch` is the session's time 0: a frame with timestamp t was captured at epoch + t.
  explicit StreamViewer(Clock::time_point epoch) : mEpoch(epoch) {}
  ~StreamViewer();
  StreamViewer(const StreamViewer&) = delete;
  StreamViewer& operator=(const StreamViewer&) = delete;

  // Connects (an rtmps:// URL with `tls`) and starts playing on a thread of its own; a read,
  // connect or play that takes longer than `timeoutMs` ends the connection (and it is opened
  // again). False with `error` set when the first connection fails.
  bool Start(const std::string& url, const TlsSettings& tls, int timeoutMs, std::string* error);
  // Ends the connection (or the attempt to reopen it) and joins the thread.
  void Stop();

  // The median delay of the frames that arrived since the previous call, or -1 for none.
  double TakeSecondDelayMs();
  ViewerSummary Summary();
  // Connections opened again so far. Any thread.
  int Reconnects() const { return mReconnects.load(); }
  // The longest gap between pictures that spans part of [lostMs, resumedMs] (the session's
  // ms), in s: from the last picture before a loss to the first after the resume. A gap
  // still open when the viewer stopped counts until then. Call after Stop.
  double GapAcrossS(double lostMs, double resumedMs);

 private:
  void Run();
  void Play(RtmpConnection* connection);
  // Opens the stream again; false when stopped meanwhile.
  bool Reopen();
  void OnVideoFrame(uint32_t timestampMs);
  double NowMs() const;

  const Clock::time_point mEpoch;
  std::string mUrl;
  SocketOptions mSocket;
  std::shared_ptr<RtmpConnection> mConnection;  // the one playing, or an attempt
  bool mStopping = false;
  std::condition_variable mStopped;
  std::thread mThread;
  std::mutex mMutex;
  std::vector<std::pair<double, double>> mGaps;  // (from, to) ms of those above kStallMs
  double mStoppedMs = 0;
  int mMetadataMessages = 0;
  std::atomic<int> mReconnects{0};
  std::vector<double> mDelays;  // exact: a near viewer's delays are below a millisecond
  size_t mSecondStart = 0;
  double mLastArrivalMs = -1;
  bool mMetadata = false;
  int mStalls = 0;
  double mStallMs = 0;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_STREAM_VIEWER_H
