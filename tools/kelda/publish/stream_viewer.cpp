// SPDX-License-Identifier: BSD-3-Clause
#include "publish/stream_viewer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <rate_control/rate_control.h>

#include "publish/rtmp_reopen.h"

namespace kelda_tool {

namespace {

// Plays a published stream and times its pictures. Start opens the first connection on the
// caller's thread; Run then alternates between Play, which reads tags until the connection ends,
// and Reopen, which tries until a new one opens or Stop is called. The connection, the stop flag
// and the figures are shared under mMutex. Stop shuts the current connection down to free a
// blocked read, wakes a waiting Reopen and joins the thread.
constexpr double kStallMs = 500;
constexpr int kVideoTag = 9;
constexpr int kAudioTag = 8;
constexpr int kScriptTag = 18;

}  // namespace

StreamViewer::~StreamViewer() { Stop(); }

bool StreamViewer::Start(const std::string& url, const TlsSettings& tls, int timeoutMs,
                         std::string* error) {
  mUrl = url;
  mSocket.tls = tls;
  // A starved link may leave the viewer waiting for seconds.
  mSocket.ioTimeoutMs = timeoutMs;
  // The connect's limit can only shrink: 3000 ms stays under a time-out of 10000, but becomes 2000
  // under one of 2000.
  mSocket.connectTimeoutMs = std::min(mSocket.connectTimeoutMs, timeoutMs);
  mSocket.openTimeoutMs = timeoutMs;
  auto connection = std::make_shared<RtmpConnection>();
  if (!connection->Open(url, false, mSocket, error)) {
    *error = "viewer: " + *error;
    return false;
  }
  mConnection = std::move(connection);
  mThread = std::thread([this] { Run(); });
  return true;
}

void StreamViewer::Stop() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // Set under the same lock as the shutdown: an attempt registered later by onAttempt sees the
    // flag and is shut down there, so none is missed.
    mStopping = true;
    if (mConnection != nullptr) mConnection->Shutdown();
  }
  mStopped.notify_all();
  // A second Stop, such as the destructor's, ends here and keeps the first one's mStoppedMs.
  if (!mThread.joinable()) return;
  mThread.join();
  std::lock_guard<std::mutex> guard(mMutex);
  mStoppedMs = NowMs();
}

double StreamViewer::NowMs() const {
  return std::chrono::duration<double, std::milli>(Clock::now() - mEpoch).count();
}

void StreamViewer::Run() {
  for (;;) {
    std::shared_ptr<RtmpConnection> connection;
    {
      std::lock_guard<std::mutex> guard(mMutex);
      // The copy keeps the connection alive while Play reads from it without the lock.
      connection = mConnection;
    }
    Play(connection.get());
    if (!Reopen()) return;
  }
}

bool StreamViewer::Reopen() {
  ReconnectSettings settings;
  settings.attempts = INT_MAX;  // until stopped
  ReconnectPolicy policy(settings, static_cast<uint32_t>(Clock::now().time_since_epoch().count()));
  policy.Begin(NowMs());
  RtmpReopen reopen;
  reopen.url = mUrl;
  reopen.publish = false;
  reopen.socket = mSocket;
  reopen.nowMs = [this] { return NowMs(); };
  // A time already past returns at once, which ReopenRtmp uses after a failed attempt to ask
  // whether to end.
  reopen.waitUntil = [this](double untilMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    mStopped.wait_until(lock, mEpoch + std::chrono::microseconds(
                                           static_cast<int64_t>(untilMs * 1000)),
                        [this] { return mStopping; });
    return !mStopping;
  };
  reopen.onAttempt = [this](const std::shared_ptr<RtmpConnection>& attempt, int) {
    std::lock_guard<std::mutex> guard(mMutex);
    mConnection = attempt;
    if (mStopping) attempt->Shutdown();
  };
  std::string error;
  std::shared_ptr<RtmpConnection> connection = ReopenRtmp(reopen, &policy, &error);
  std::lock_guard<std::mutex> guard(mMutex);
  if (connection == nullptr || mStopping) return false;
  ++mReconnects;
  return true;
}

void StreamViewer::Play(RtmpConnection* connection) {
  // A new demuxer for each connection, so no codec configuration from before a loss carries over.
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
  std::vector<char> body;
  int type = 0;
  uint32_t timestampMs = 0;
  while (connection->ReadTag(&type, &timestampMs, &body)) {
    sample.clear();
    const int size = static_cast<int>(body.size());
    if (type == kVideoTag) {
      // Packet type 1 holds picture data; a sequence header (type 0) is no picture and would
      // distort the delays.
      if (demuxer.video_avc_demux(body.data(), size, &sample) == 0 &&
          sample.avc_packet_type == 1 && sample.nb_sample_units > 0) {
        OnVideoFrame(timestampMs);
      }
    } else if (type == kAudioTag) {
      if (demuxer.audio_aac_demux(body.data(), size, &sample) != 0) {
        demuxer.audio_mp3_demux(body.data(), size, &sample);
      }
    } else if (type == kScriptTag) {
      if (demuxer.metadata_demux2(body.data(), size) == 0 && demuxer.width > 0) {
        std::lock_guard<std::mutex> guard(mMutex);
        mMetadata = true;
        ++mMetadataMessages;
      }
    }
  }
}

void StreamViewer::OnVideoFrame(uint32_t timestampMs) {
  const double arrivalMs =
      std::chrono::duration<double, std::milli>(Clock::now() - mEpoch).count();
  std::lock_guard<std::mutex> guard(mMutex);
  // A frame stamped 2000 that arrives at 2180 was 180 ms late; a negative result counts as 0.
  mDelays.push_back(std::max(0.0, arrivalMs - timestampMs));
  // Play does not reset mLastArrivalMs, so the silence across a reconnect counts as a stall too.
  if (mLastArrivalMs >= 0 && arrivalMs - mLastArrivalMs > kStallMs) {
    ++mStalls;
    mStallMs += arrivalMs - mLastArrivalMs;
    mGaps.emplace_back(mLastArrivalMs, arrivalMs);
  }
  mLastArrivalMs = arrivalMs;
}

double StreamViewer::TakeSecondDelayMs() {
  std::lock_guard<std::mutex> guard(mMutex);
  if (mSecondStart >= mDelays.size()) return -1;
  std::vector<double> second(mDelays.begin() + static_cast<std::ptrdiff_t>(mSecondStart),
                             mDelays.end());
  mSecondStart = mDelays.size();
  return Percentile(std::move(second), 0.5);
}

ViewerSummary StreamViewer::Summary() {
  std::lock_guard<std::mutex> guard(mMutex);
  ViewerSummary summary;
  summary.frames = static_cast<int>(mDelays.size());
  summary.p50DelayMs = Percentile(mDelays, 0.5);
  summary.p95DelayMs = Percentile(mDelays, 0.95);
  summary.maxDelayMs = mDelays.empty() ? 0 : *std::max_element(mDelays.begin(), mDelays.end());
  summary.stalls = mStalls;
  summary.stallS = mStallMs / 1000;
  summary.metadata = mMetadata;
  summary.metadataMessages = mMetadataMessages;
  summary.reconnects = mReconnects;
  return summary;
}

double StreamViewer::GapAcrossS(double lostMs, double resumedMs) {
  std::lock_guard<std::mutex> guard(mMutex);
  double longestMs = 0;
  for (const auto& gap : mGaps) {
    // Any overlap counts, with the gap's full length: for a loss at 4000 and a resume at 7000, a
    // gap from 3900 to 7600 gives 3.7 s.
    if (gap.first < resumedMs && gap.second > lostMs) {
      longestMs = std::max(longestMs, gap.second - gap.first);
    }
  }
  // No picture came after the resume, so this gap is not in mGaps and is measured up to the stop.
  if (mLastArrivalMs >= 0 && mLastArrivalMs < resumedMs) {
    longestMs = std::max(longestMs, mStoppedMs - mLastArrivalMs);
  }
  return longestMs / 1000;
}

}  // namespace kelda_tool
