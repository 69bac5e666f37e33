// SPDX-License-Identifier: BSD-3-Clause
#include "play/stream_receiver.h"

#include <algorithm>
#include <cstdio>

#include "publish/push_socket.h"

namespace kelda_tool {

namespace {

// Reads a play connection tag by tag into the feeder and replaces the connection when it is lost.
// Open makes the first connection on the caller's thread, and Start then runs a loop that
// alternates between Receive, which reports how a connection ended, and a series of delayed
// attempts through Connect. Status and queued events pass to other threads under one mutex, which
// is not held during connecting, reading or feeding. Stop and Watch act from outside by shutting
// the connection down, each leaving a flag that Receive checks afterwards.
constexpr int kFirstRetryMs = 500;
constexpr int kLongestRetryMs = 8000;
// How long a stream's end waits for the connection to close, as when the server goes away.
constexpr int kCloseAfterEndMs = 500;
constexpr int kCloseCheckMs = 20;

// Whole seconds print without a decimal: 10000 gives "10 s", 1500 gives "1.5 s".
std::string Seconds(int ms) {
  char text[32];
  snprintf(text, sizeof(text), ms % 1000 == 0 ? "%.0f s" : "%.1f s", ms / 1000.0);
  return text;
}

}  // namespace

StreamReceiver::StreamReceiver(const ReceiverOptions& options, JitterBuffer* buffer)
    : mOptions(options), mFeeder(buffer) {}

// The thread must be joined before the members it uses go away; destroying a joinable std::thread
// would end the process.
StreamReceiver::~StreamReceiver() { Stop(); }

SocketOptions StreamReceiver::Sockets() const {
  SocketOptions sockets;
  sockets.tls = mOptions.tls;
  sockets.connectTimeoutMs = mOptions.timeoutMs;
  sockets.openTimeoutMs = mOptions.timeoutMs;
  // Watch decides about silence; the socket's own limit is only the backstop.
  sockets.ioTimeoutMs = mOptions.timeoutMs + 1000;
  return sockets;
}

bool StreamReceiver::Open(std::string* error) { return Connect(error); }

// The new connection is opened in a local, so a failed attempt leaves mConnection as it was. The
// data time and time-out flag are reset under the same lock as the swap, so Watch never measures a
// new connection against the old one's silence.
bool StreamReceiver::Connect(std::string* error) {
  auto connection = std::make_unique<RtmpConnection>();
  if (!connection->Open(mOptions.url, false, Sockets(), error)) return false;
  mFeeder.StartConnection();
  std::lock_guard<std::mutex> guard(mMutex);
  mConnection = std::move(connection);
  mLastDataAt = Clock::now();
  mTimedOut = false;
  return true;
}

void StreamReceiver::Start() {
  mThread = std::thread([this] { Run(); });
}

// The flag is set under the mutex so that Pause cannot miss the wake-up between testing it and
// sleeping. The join comes after the lock is released because the thread needs that mutex to
// finish.
void StreamReceiver::Stop() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    mStopping = true;
    if (mConnection != nullptr) mConnection->Shutdown();
  }
  mStopped.notify_all();
  if (mThread.joinable()) mThread.join();
}

void StreamReceiver::Watch() {
  std::lock_guard<std::mutex> guard(mMutex);
  // Silence counts only in kReceiving: while ending or reconnecting no tags are expected, and
  // mLastDataAt is stale.
  if (mConnection == nullptr || mTimedOut || mStatus.state != ReceiverStatus::State::kReceiving) {
    return;
  }
  if (Clock::now() - mLastDataAt >= std::chrono::milliseconds(mOptions.timeoutMs)) {
    mTimedOut = true;
    mConnection->Shutdown();
  }
}

ReceiverStatus StreamReceiver::Status() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mStatus;
}

std::vector<ReceiverEvent> StreamReceiver::TakeEvents() {
  std::lock_guard<std::mutex> guard(mMutex);
  std::vector<ReceiverEvent> events;
  events.swap(mEvents);
  return events;
}

void StreamReceiver::Post(ReceiverEvent event) {
  std::lock_guard<std::mutex> guard(mMutex);
  mEvents.push_back(std::move(event));
}

void StreamReceiver::SetState(ReceiverStatus::State state, const std::string& error) {
  std::lock_guard<std::mutex> guard(mMutex);
  mStatus.state = state;
  mStatus.error = error;
}

void StreamReceiver::Run() {
  int attemptsLeft = mOptions.reconnects;
  int nextDelayMs = kFirstRetryMs;
  for (;;) {
    std::string why;
    const End end = Receive(&why);
    if (end == End::kStopped) return;
    if (end == End::kStreamEnded) {
      SetState(ReceiverStatus::State::kEnded);
      return;
    }
    Post({ReceiverEvent::Kind::kLost, why});
    // A connection that played earns a full set of attempts; one that did not, only the rest.
    if (mFeeder.PlayingConnection()) {
      attemptsLeft = mOptions.reconnects;
      nextDelayMs = kFirstRetryMs;
    }
    SetState(ReceiverStatus::State::kReconnecting);
    std::string error;
    bool connected = false;
    while (!connected && attemptsLeft > 0) {
      --attemptsLeft;
      ReceiverEvent retry{ReceiverEvent::Kind::kRetrying, ""};
      {
        std::lock_guard<std::mutex> guard(mMutex);
        // This number runs on over the whole session, while attemptsLeft is refilled after a
        // connection that played.
        retry.attempt = ++mStatus.reconnects;
      }
      retry.delayMs = nextDelayMs;
      Post(retry);
      if (!Pause(nextDelayMs)) return;
      // Doubles up to the cap: 500, 1000, 2000, 4000, 8000, then 8000 ms again.
      nextDelayMs = std::min(nextDelayMs * 2, kLongestRetryMs);
      connected = Connect(&error);
      if (!connected) Post({ReceiverEvent::Kind::kAttemptFailed, error});
    }
    {
      // Connect does not look at mStopping, so a stop that came during an attempt is noticed here,
      // before a failure or a reconnection is reported.
      std::lock_guard<std::mutex> guard(mMutex);
      if (mStopping) return;
    }
    if (!connected) {
      SetState(ReceiverStatus::State::kFailed,
               mOptions.reconnects == 0
                   ? why
                   : why + "; no new connection in " + std::to_string(mOptions.reconnects) +
                         " attempts (the last: " + error + ")");
      return;
    }
    Post({ReceiverEvent::Kind::kReconnected, ""});
    SetState(ReceiverStatus::State::kReceiving);
  }
}

bool StreamReceiver::Pause(int ms) {
  std::unique_lock<std::mutex> lock(mMutex);
  return !mStopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return mStopping; });
}

StreamReceiver::End StreamReceiver::Receive(std::string* why) {
  RtmpConnection* connection = nullptr;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    if (mStopping) return End::kStopped;
    // The raw pointer stays valid without the lock: once the thread runs, only Connect replaces
    // mConnection, and it runs on this same thread.
    connection = mConnection.get();
  }
  int type = 0;
  uint32_t timestampMs = 0;
  std::vector<char> body;
  while (connection->ReadTag(&type, &timestampMs, &body)) {
    mFeeder.OnTag(type, timestampMs, body.data(), static_cast<int>(body.size()));
    std::lock_guard<std::mutex> guard(mMutex);
    mLastDataAt = Clock::now();
    mStatus.bytes += static_cast<int64_t>(body.size());
    mStatus.counts = mFeeder.Counts();
  }
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // A read can fail because Stop or Watch shut the connection down, so the flags are checked
    // before the server is blamed. Stopping wins over a time-out.
    if (mStopping) return End::kStopped;
    if (mTimedOut) {
      *why = "no data from the server for " + Seconds(mOptions.timeoutMs);
      return End::kLost;
    }
  }
  if (connection->StreamEnded()) SetState(ReceiverStatus::State::kEnding);
  // A server that goes away ends its streams first: the connection closes right after.
  for (int waited = 0; waited <= kCloseAfterEndMs; waited += kCloseCheckMs) {
    if (PeerEnded(connection->Socket())) {
      *why = "the server closed the connection";
      return End::kLost;
    }
    // Without an announced end, one look at the socket is enough; the wait of up to 500 ms in 20
    // ms steps is only for a stream that ended.
    if (!connection->StreamEnded()) break;
    if (!Pause(kCloseCheckMs)) return End::kStopped;
  }
  if (connection->StreamEnded()) return End::kStreamEnded;
  *why = "the connection failed: the server sent what librtmp cannot read";
  return End::kLost;
}

}  // namespace kelda_tool
