// SPDX-License-Identifier: BSD-3-Clause
// Quality reports of kelda play through the library's KeldaPlayMonitor, fed with the player's
// events as a host would.
#ifndef KELDA_TOOL_PLAY_PLAY_REPORTS_H
#define KELDA_TOOL_PLAY_PLAY_REPORTS_H

#include <cstdint>
#include <string>

#include <rate_control/rate_control.h>

namespace kelda_tool {

struct PlayerSettings {
  int timeoutS = 10;
  int reconnects = 0;
  int bufferMs = 500;
};

// Every call on the player's thread.
class PlayReports {
 public:
  // Sends the start report to the log service at `logUrl`.
  PlayReports(const std::string& logUrl, const PlayerSettings& settings);
  PlayReports(const PlayReports&) = delete;
  PlayReports& operator=(const PlayReports&) = delete;

  // A connection plays `url` on `server`; the first one starts the monitor's playing.
  void Connected(const std::string& server, const std::string& url);
  void FirstPicture();
  void BufferingStarted();
  void BufferingEnded();
  void Traffic(int64_t bytes);
  void ConnectionLost();
  void Failed();
  // Sends the stop report and gives it a moment to reach the service.
  void Finish();

 private:
  LivePlayerParam mParam;
  KeldaPlayMonitor mMonitor;
  bool mPlaying = false;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_PLAY_REPORTS_H
