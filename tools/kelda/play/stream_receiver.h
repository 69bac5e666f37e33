// SPDX-License-Identifier: BSD-3-Clause
// The network side of kelda play: an RTMP play connection through librtmp on a thread of its
// own, its tags fed to the jitter buffer, and new connections after a lost one.
#ifndef KELDA_TOOL_PLAY_STREAM_RECEIVER_H
#define KELDA_TOOL_PLAY_STREAM_RECEIVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "play/frame_feeder.h"
#include "play/jitter_buffer.h"
#include "publish/rtmp_connection.h"

namespace kelda_tool {

struct ReceiverOptions {
  std::string url;
  TlsSettings tls;        // for an rtmps:// URL
  int timeoutMs = 10000;  // no data for that long ends a connection
  int reconnects = 0;     // new attempts after a lost connection
};

// What happened to the connection, in order, for the log and the reports.
struct ReceiverEvent {
  enum class Kind {
    kLost,          // `text`: why
    kRetrying,      // attempt `attempt` starts in `delayMs`
    kAttemptFailed, // `text`: why
    kReconnected,
  };
  Kind kind;
  std::string text;
  int attempt = 0;
  int delayMs = 0;
};

struct ReceiverStatus {
  // kEnding: the server said the stream ended; whether it goes away as well is not known yet.
  enum class State { kReceiving, kEnding, kReconnecting, kEnded, kFailed };
  State state = State::kReceiving;
  std::string error;  // kFailed: why
  int reconnects = 0;  // attempts made after lost connections
  int64_t bytes = 0;   // tag bodies received
  FeederCounts counts;
};

class StreamReceiver {
 public:
  using Clock = std::chrono::steady_clock;

  StreamReceiver(const ReceiverOptions& options, JitterBuffer* buffer);
  // Stops the thread.
  ~StreamReceiver();
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;

  // The first connection, on the caller's thread, within the time-out. False with `error`.
  bool Open(std::string* error);
  // Receives on a thread of its own until the stream ends, the connection is lost for good
  // or Stop.
  void Start();
  // Ends the connection and joins the thread.
  void Stop();
  // Any thread: ends a connection that brought no data for the time-out (librtmp waits on
  // for as long as the server sends only control messages).
  void Watch();

  ReceiverStatus Status();
  std::vector<ReceiverEvent> TakeEvents();

 private:
  enum class End { kStopped, kStreamEnded, kLost };

  void Run();
  // Reads the current connection until it ends; `why` says why a lost one was lost.
  End Receive(std::string* why);
  // New attempts with a growing wait; false when none succeeded (or Stop).
  bool Reconnect(std::string* error);
  // Waits `ms` unless Stop comes first; false then.
  bool Pause(int ms);
  bool Connect(std::string* error);
  void Post(ReceiverEvent event);
  void SetState(ReceiverStatus::State state, const std::string& error = "");
  SocketOptions Sockets() const;

  const ReceiverOptions mOptions;
  FrameFeeder mFeeder;
  std::thread mThread;

  std::mutex mMutex;  // guards what follows
  std::condition_variable mStopped;
  bool mStopping = false;
  bool mTimedOut = false;  // Watch ended the connection
  std::unique_ptr<RtmpConnection> mConnection;
  Clock::time_point mLastDataAt = Clock::now();
  ReceiverStatus mStatus;
  std::vector<ReceiverEvent> mEvents;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_STREAM_RECEIVER_H
