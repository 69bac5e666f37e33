// SPDX-License-Identifier: BSD-3-Clause
#include "publish/stream_viewer.h"

#include <algorithm>

#include <rate_control/rate_control.h>

namespace kelda_tool {

namespace {

constexpr double kStallMs = 500;
constexpr int kVideoTag = 9;
constexpr int kAudioTag = 8;
constexpr int kScriptTag = 18;

}  // namespace

StreamViewer::~StreamViewer() { Stop(); }

bool StreamViewer::Start(const std::string& url, const TlsSettings& tls, std::string* error) {
  SocketOptions options;
  options.tls = tls;
  options.ioTimeoutMs = 10000;  // a starved link may leave the viewer waiting for seconds
  if (!mConnection.Open(url, false, options, error)) {
    *error = "viewer: " + *error;
    return false;
  }
  mThread = std::thread([this] { Run(); });
  return true;
}

void StreamViewer::Stop() {
  mConnection.Shutdown();
  if (mThread.joinable()) mThread.join();
}

void StreamViewer::Run() {
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
  std::vector<char> body;
  int type = 0;
  uint32_t timestampMs = 0;
  while (mConnection.ReadTag(&type, &timestampMs, &body)) {
    sample.clear();
    const int size = static_cast<int>(body.size());
    if (type == kVideoTag) {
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
      }
    }
  }
}

void StreamViewer::OnVideoFrame(uint32_t timestampMs) {
  const double arrivalMs =
      std::chrono::duration<double, std::milli>(Clock::now() - mEpoch).count();
  std::lock_guard<std::mutex> guard(mMutex);
  mDelays.push_back(std::max(0.0, arrivalMs - timestampMs));
  if (mLastArrivalMs >= 0 && arrivalMs - mLastArrivalMs > kStallMs) {
    ++mStalls;
    mStallMs += arrivalMs - mLastArrivalMs;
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
  return summary;
}

}  // namespace kelda_tool
