// SPDX-License-Identifier: BSD-3-Clause
#include "play/play_reports.h"

#include <chrono>
#include <thread>

#include <json/json.h>

namespace kelda_tool {

namespace {

// The monitor tells nothing of the requests it has in flight: the stop report gets this long.
constexpr auto kStopReportGrace = std::chrono::milliseconds(500);

}  // namespace

PlayReports::PlayReports(const std::string& logUrl, const PlayerSettings& settings) {
  mParam.watch_timeout = settings.timeoutS;
  mParam.watch_reconnect_times = settings.reconnects;
  mParam.buffer_time = settings.bufferMs;
  // The monitor gets a pointer to mParam, so the settings are filled in first. mParam is declared
  // ahead of mMonitor and therefore outlives it.
  mMonitor.Init(&mParam);
  Json::Value extend(Json::objectValue);
  extend["host"] = logUrl;
  Json::StreamWriterBuilder writer;
  // An empty indentation puts the JSON on one line.
  writer["indentation"] = "";
  mMonitor.SetExtendParam(Json::writeString(writer, extend).c_str());
}

void PlayReports::Connected(const std::string& server, const std::string& url) {
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventServerIp, server);
  // mPlaying is never cleared, so a reconnection reports only its server address and does not
  // start a second play.
  if (mPlaying) return;
  mPlaying = true;
  mMonitor.StartPlay(url);
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventConfirmed, "");
}

void PlayReports::FirstPicture() {
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventPlaying, "");
}

void PlayReports::BufferingStarted() {
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventStallStart, "");
}

void PlayReports::BufferingEnded() {
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventStallEnd, "");
}

void PlayReports::Traffic(int64_t bytes) {
  // The player passes the bytes received since its previous call, not a running total.
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventTraffic, std::to_string(bytes));
}

void PlayReports::ConnectionLost() {
  mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventStallError, "");
}

void PlayReports::Failed() { mMonitor.OnNotifyEvent(KeldaPlayMonitor::kEventError, ""); }

void PlayReports::Finish() {
  // StopPlay must come before the wait, which is meant for its report. The wait blocks the calling
  // thread for the full 500 ms.
  mMonitor.StopPlay();
  std::this_thread::sleep_for(kStopReportGrace);
}

}  // namespace kelda_tool
