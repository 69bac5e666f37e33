// SPDX-License-Identifier: BSD-3-Clause
#include "publish/rtmp_connection.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

#include "publish/rtmp_command.h"

namespace kelda_tool {

namespace {

// Opens an RTMP or RTMPS session through librtmp and moves media messages over it. Open runs
// Prepare, which parses the URL and connects the socket, then Negotiate, which does the handshake
// and answers the server until the stream is confirmed; OpenProgress records how far that came,
// and OpenFailure turns it into a message. SendTag and ReadTag carry the media afterwards. The
// class keeps mSocket apart from the descriptor librtmp uses, so that it can shut the connection
// down and still ask how it ended after librtmp has closed its own.
constexpr int kOutChunkSize = 4096;
constexpr int kControlChannel = 0x02;
constexpr int kScriptChannel = 0x03;
constexpr int kVideoChannel = 0x04;
constexpr int kAudioChannel = 0x05;
// What librtmp may hold of unfinished messages until the publish or play is confirmed: the
// server's replies until then take a few hundred bytes.
constexpr int64_t kHeldBeforeStreamLimit = 1 << 20;

// librtmp carries on after a handshake answer that is not RTMP's and says so only in its log.
thread_local bool tForeignHandshake = false;

// Runs on the thread that logs, so the thread-local flag concerns the open under way on that
// thread and not one on another.
void WatchLibrtmpLog(int level, const char* format, va_list) {
  if (level == RTMP_LOGWARNING && strstr(format, "Type mismatch") != nullptr) {
    tForeignHandshake = true;
  }
}

// librtmp has a single log callback for the whole process, so the first connection sets it for the
// later ones.
void TakeOverLibrtmpLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    RTMP_LogSetCallback(WatchLibrtmpLog);
    RTMP_LogSetLevel(RTMP_LOGWARNING);
  });
}

// 8000 becomes "8 s" and 1500 becomes "1.5 s".
std::string Seconds(int ms) {
  char text[32];
  snprintf(text, sizeof(text), ms % 1000 == 0 ? "%.0f s" : "%.1f s", ms / 1000.0);
  return text;
}

// A user control message (Stream EOF) or a status that ends the stream being played.
bool EndsStream(const RTMP* rtmp, const RTMPPacket& packet) {
  constexpr int kStreamEof = 1;
  // The event is two bytes, high byte first: 00 01 is Stream EOF, while 00 06, a ping, does not
  // end the stream.
  if (packet.m_packetType == RTMP_PACKET_TYPE_CONTROL && packet.m_nBodySize >= 2) {
    const int event = (static_cast<uint8_t>(packet.m_body[0]) << 8) |
                      static_cast<uint8_t>(packet.m_body[1]);
    return event == kStreamEof;
  }
  RtmpCommand command;
  if (!ReadRtmpCommand(rtmp, packet, &command) || command.name != "onStatus") return false;
  for (const char* code :
       {"NetStream.Play.Stop", "NetStream.Play.Complete", "NetStream.Play.UnpublishNotify"}) {
    // Compares the start only, because a description in brackets may follow the code.
    if (command.reason.compare(0, strlen(code), code) == 0) return true;
  }
  return false;
}

// Rounds up, so 1048577 bytes read as 2 MiB and an amount just over the 1 MiB limit does not show
// as equal to it.
std::string Mebibytes(int64_t bytes) {
  return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

// Shuts the socket down when the time is up, so no server holds the open for longer.
class OpenDeadline {
 public:
  // The descriptor has to stay open until End has joined the thread. Shutting it down, rather than
  // closing it, makes a blocked read or send return in the opening thread while the descriptor
  // number stays taken.
  OpenDeadline(int fd, int timeoutMs)
      : mThread([this, fd, timeoutMs] {
          std::unique_lock<std::mutex> lock(mMutex);
          // The predicate covers an End that comes before this wait begins, as well as spurious
          // wake-ups.
          if (mEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return mOver; })) {
            return;
          }
          mPassed = true;
          ShutdownSocket(fd);
        }) {}
  ~OpenDeadline() { End(); }
  OpenDeadline(const OpenDeadline&) = delete;
  OpenDeadline& operator=(const OpenDeadline&) = delete;

  // Stops the watch; true when the time had run out first.
  bool End() {
    {
      // Set under the lock, or the notification could fall between the thread's check of mOver and
      // its wait, and End would then sit out the full timeout.
      std::lock_guard<std::mutex> guard(mMutex);
      mOver = true;
    }
    mEnded.notify_all();
    // End runs twice when called before the destructor; the second call finds the thread already
    // joined. After the join mPassed can be read without the lock.
    if (mThread.joinable()) mThread.join();
    return mPassed;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mEnded;
  bool mOver = false;
  bool mPassed = false;
  std::thread mThread;  // last: starts when the rest is ready
};

}  // namespace

// How far an open came, and what ended it.
struct RtmpConnection::OpenProgress {
  // kHandshake lasts until RTMP_Connect1 succeeds, kConnect until the server's _result for
  // connect, and kStream from there on. The failure texts depend on it.
  enum class Stage { kHandshake, kConnect, kStream };

  RtmpUrl url;
  bool publish = true;
  int timeoutMs = 0;
  Stage stage = Stage::kHandshake;
  bool foreignHandshake = false;
  bool streamRequested = false;  // createStream answered: librtmp asked to publish or play
  bool serverEnded = false;      // it closed the session with a command or status
  std::string refusal;           // the server's reason when it refused
  int64_t heldBytes = 0;         // set when more than the limit was held
  bool deadlinePassed = false;
};

namespace {

std::string ServerText(const RtmpUrl& url) {
  return (url.tls ? "rtmps://" : "rtmp://") + url.host + ":" + std::to_string(url.port);
}

// What librtmp is given: an rtmps:// URL as rtmp:// (it speaks plain RTMP to the relay).
std::string LibrtmpUrl(const std::string& text, const RtmpUrl& url) {
  return url.tls ? "rtmp://" + text.substr(strlen("rtmps://")) : text;
}

}  // namespace

std::string ParseRtmpUrl(const std::string& text, RtmpUrl* url) {
  const std::string plain = "rtmp://";
  const std::string secure = "rtmps://";
  url->tls = text.compare(0, secure.size(), secure) == 0;
  if (!url->tls && text.compare(0, plain.size(), plain) != 0) {
    return "the URL must start with rtmp:// or rtmps://";
  }
  // Set before the authority is read, so that a port in the URL replaces it.
  if (url->tls) url->port = 443;
  const std::string rest = text.substr(url->tls ? secure.size() : plain.size());
  const size_t slash = rest.find('/');
  if (slash == std::string::npos) return "the URL names no application";
  const std::string authority = rest.substr(0, slash);
  const size_t colon = authority.find(':');
  url->host = authority.substr(0, colon);
  if (url->host.empty()) return "the URL names no host";
  if (colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    char* end = nullptr;
    const long value = port.empty() ? 0 : strtol(port.c_str(), &end, 10);
    // The empty port is tested first because `end` is still null then. For "19x" strtol stops at
    // the x, so *end is not the terminator and the port is refused.
    if (port.empty() || *end != '\0' || value < 1 || value > 65535) {
      return "bad port '" + port + "' in the URL";
    }
    url->port = static_cast<int>(value);
  }
  const std::string path = rest.substr(slash + 1);
  const size_t split = path.find('/');
  if (split == std::string::npos || split == 0 || split + 1 >= path.size()) {
    return "the URL must name an application and a stream: rtmp[s]://HOST[:PORT]/APP/STREAM";
  }
  url->app = path.substr(0, split);
  url->stream = path.substr(split + 1);
  for (char c : text) {
    // RTMP_SetupURL reads what follows a space as options, so a space must not reach it. The cast
    // keeps bytes from 0x80 up from counting as negative and being refused.
    if (static_cast<unsigned char>(c) <= ' ') return "the URL holds a space or control character";
  }
  return "";
}

// A failed allocation is not reported here; Prepare turns the null mRtmp into an error.
RtmpConnection::RtmpConnection() : mRtmp(RTMP_Alloc()) {
  TakeOverLibrtmpLog();
  if (mRtmp != nullptr) RTMP_Init(mRtmp);
}

// The order matters: RTMP_Close may still send closing messages, the relay then passes them on
// through mSocket, and mSocket is closed last. After a failed send, the shutdown comes before the
// relay is torn down, so that it does not wait on a server that takes no data.
RtmpConnection::~RtmpConnection() {
  if (mRtmp != nullptr) {
    RTMP_Close(mRtmp);  // closes librtmp's descriptor
    RTMP_Free(mRtmp);
  }
  // The relay passes librtmp's last messages on first, unless sending failed already.
  if (mSendFailed) Shutdown();
  mRelay.reset();
  CloseSocket(mSocket);
}

bool RtmpConnection::Open(const std::string& url, bool publish, const SocketOptions& options,
                          std::string* error) {
  OpenProgress progress;
  progress.publish = publish;
  progress.timeoutMs = options.openTimeoutMs;
  if (!Prepare(url, publish, options, &progress.url, error)) return false;
  if (!Negotiate(&progress)) {
    *error = OpenFailure(progress);
    return false;
  }
  if (publish) {
    // The size goes out as four bytes, high byte first: 4096 >> 8 is 16, giving 00 00 10 00. This
    // layout holds for sizes that are a multiple of 256 and fit the third byte.
    const char chunkSize[4] = {0, 0, kOutChunkSize >> 8, 0};
    if (!SendPacket(RTMP_PACKET_TYPE_CHUNK_SIZE, kControlChannel, 0, chunkSize, 4, 0)) {
      *error = SendFailure("right after the publish was confirmed");
      return false;
    }
    // Raised only once the message is out, because the server goes by the old chunk size until it
    // has read it.
    mRtmp->m_outChunkSize = kOutChunkSize;
  }
  return true;
}

bool RtmpConnection::Prepare(const std::string& url, bool publish, const SocketOptions& options,
                             RtmpUrl* parts, std::string* error) {
  *error = ParseRtmpUrl(url, parts);
  if (!error->empty()) return false;
  if (mRtmp == nullptr) {
    *error = "out of memory for the RTMP connection";
    return false;
  }
  const std::string librtmpUrl = LibrtmpUrl(url, *parts);
  // librtmp keeps pointers into this buffer after RTMP_SetupURL, so it is a member and must not
  // change while mRtmp is in use.
  mUrl.assign(librtmpUrl.begin(), librtmpUrl.end());
  mUrl.push_back('\0');
  if (!RTMP_SetupURL(mRtmp, mUrl.data())) {
    *error = "librtmp refuses the URL " + url;
    return false;
  }
  // Has to follow RTMP_SetupURL, which fills in the application name used here and the tcUrl that
  // gets replaced.
  if (parts->tls) SendSecureTcUrl(*parts);
  if (publish) {
    RTMP_EnableWrite(mRtmp);
  } else {
    mRtmp->Link.lFlags |= RTMP_LF_LIVE;
    RTMP_SetBufferMS(mRtmp, 100);
  }
  // librtmp counts whole seconds. Rounding up makes 1500 ms into 2 s and keeps a timeout below one
  // second from becoming 0.
  mRtmp->Link.timeout = (options.ioTimeoutMs + 999) / 1000;
  mIoTimeoutMs = options.ioTimeoutMs;
  mSocket = ConnectTcp(parts->host, parts->port, options, error);
  if (mSocket < 0) return false;
  // librtmp gets a socket that is already connected, which is why Negotiate starts at
  // RTMP_Connect1. If this fails, the destructor still closes mSocket.
  mRtmp->m_sb.sb_socket = LibrtmpSocket(*parts, options, error);
  return mRtmp->m_sb.sb_socket >= 0;
}

void RtmpConnection::SendSecureTcUrl(const RtmpUrl& url) {
  const AVal& app = mRtmp->Link.app;
  mTcUrl = ServerText(url) + "/" + std::string(app.av_val, static_cast<size_t>(app.av_len));
  if ((mRtmp->Link.lFlags & RTMP_LF_FTCU) != 0) free(mRtmp->Link.tcUrl.av_val);
  // With the flag left on, librtmp would free the storage of mTcUrl when it closes.
  mRtmp->Link.lFlags &= ~RTMP_LF_FTCU;  // ours now
  mRtmp->Link.tcUrl.av_val = &mTcUrl[0];
  mRtmp->Link.tcUrl.av_len = static_cast<int>(mTcUrl.size());
}

int RtmpConnection::LibrtmpSocket(const RtmpUrl& url, const SocketOptions& options,
                                  std::string* error) {
  if (!url.tls) {
    // The duplicate shares the connection, so shutting down mSocket stops librtmp too, while
    // librtmp closing its copy leaves mSocket usable.
    const int fd = DuplicateSocket(mSocket);
    if (fd < 0) *error = std::string("cannot duplicate the socket: ") + strerror(errno);
    return fd;
  }
  mRelay = std::make_unique<TlsRelay>();
  if (!mRelay->Open(mSocket, url.host, ServerText(url), options.tls, options.ioTimeoutMs,
                    error)) {
    return -1;
  }
  return mRelay->Start(options.ioTimeoutMs, error);
}

bool RtmpConnection::Negotiate(OpenProgress* progress) {
  OpenDeadline deadline(mSocket, progress->timeoutMs);
  // Clears what an earlier open on this thread may have left.
  tForeignHandshake = false;
  bool opened = RTMP_Connect1(mRtmp, nullptr) && !tForeignHandshake;
  progress->foreignHandshake = tForeignHandshake;
  if (opened) {
    progress->stage = OpenProgress::Stage::kConnect;
    opened = AwaitStream(progress);
  }
  progress->deadlinePassed = deadline.End();
  // If the time ran out just as the stream was confirmed, the socket is already shut down, so the
  // open counts as failed.
  return opened && !progress->deadlinePassed;
}

bool RtmpConnection::AwaitStream(OpenProgress* progress) {
  using Stage = OpenProgress::Stage;
  // librtmp sets m_bPlaying when the server confirms the publish or play.
  while (!mRtmp->m_bPlaying && RTMP_IsConnected(mRtmp)) {
    RTMPPacket packet;
    if (!mReader.Read(mRtmp, &packet)) return false;
    // Bounds the memory a server can tie up by starting messages and not finishing them.
    if (mReader.HeldBytes() > kHeldBeforeStreamLimit) {
      progress->heldBytes = mReader.HeldBytes();
      return false;
    }
    if (!RTMPPacket_IsReady(&packet) || packet.m_nBodySize == 0) continue;
    const int kind = packet.m_packetType;
    if (kind == RTMP_PACKET_TYPE_AUDIO || kind == RTMP_PACKET_TYPE_VIDEO ||
        kind == RTMP_PACKET_TYPE_INFO) {
      RTMPPacket_Free(&packet);  // media before the stream is confirmed: not ours to take
      continue;
    }
    RtmpCommand command;
    // Comes before RTMP_ClientPacket, which drops the pending call that `answers` is looked up
    // from.
    const bool isCommand = ReadRtmpCommand(mRtmp, packet, &command);
    // This also drives the open forward: on the answer to connect librtmp sends createStream, and
    // on the answer to that it sends publish or play.
    RTMP_ClientPacket(mRtmp, &packet);
    RTMPPacket_Free(&packet);
    if (!isCommand) continue;
    const std::string& call = command.answers;
    if (command.name == "_result" && call == "connect") progress->stage = Stage::kStream;
    if (command.name == "_result" && call == "createStream") progress->streamRequested = true;
    // An _error to another call, such as FCPublish, does not end the open.
    const bool failedCall = command.name == "_error" &&
                            (call == "connect" || call == "createStream" || call == "publish" ||
                             call == "play");
    if (failedCall || (command.name == "onStatus" && command.level == "error")) {
      progress->refusal = command.reason.empty() ? "no reason given" : command.reason;
      return false;
    }
    // librtmp itself has dropped the connection on this message. Noting it matters because mSocket
    // may still look open, and the failure would then read as a timeout.
    if (!RTMP_IsConnected(mRtmp) && (command.name == "close" || command.name == "onStatus")) {
      progress->serverEnded = true;
    }
  }
  return mRtmp->m_bPlaying;
}

std::string RtmpConnection::OpenFailure(const OpenProgress& progress) const {
  const RtmpUrl& url = progress.url;
  const std::string server = ServerText(url);
  const std::string at = "the server at " + server;
  const std::string verb = progress.publish ? "publish" : "play";
  const std::string stream = url.app + "/" + url.stream;
  // The deadline is asked first: its shutdown makes the pending read fail, which would otherwise
  // look like the server closing the connection.
  if (progress.deadlinePassed) {
    return at + " did not confirm the " + verb + " of " + stream + " within " +
           Seconds(progress.timeoutMs);
  }
  if (progress.heldBytes > 0) {
    return at + " announced " + Mebibytes(progress.heldBytes) + " of messages before confirming " +
           "the " + verb + " of " + stream + ", more than the " +
           Mebibytes(kHeldBeforeStreamLimit) + " a connection holds until then";
  }
  if (!mReader.Fault().empty()) return at + " " + mReader.Fault() + ", which librtmp cannot take";
  if (!progress.refusal.empty()) {
    // Before the connect was accepted, a refusal concerns the application; after that, the stream.
    return progress.stage == OpenProgress::Stage::kStream
               ? at + " refused to " + verb + " " + stream + ": " + progress.refusal
               : at + " refused the connect to application '" + url.app + "': " +
                     progress.refusal;
  }
  if (progress.foreignHandshake) {
    return "no RTMP handshake from " + server + ": the server answered with something else";
  }
  return EndedText(progress, server);
}

std::string RtmpConnection::EndedText(const OpenProgress& progress,
                                      const std::string& server) const {
  const bool closed = progress.serverEnded || PeerEnded(mSocket);
  // Neither an ended connection nor a receive timeout leaves a send that got stuck.
  if (!closed && !RTMP_IsTimedout(mRtmp)) {
    return "sending to " + server + " timed out: " + TimeoutText();
  }
  const std::string at = "the server at " + server;
  const std::string within = " within " + Seconds(mIoTimeoutMs);
  const std::string verb = progress.publish ? "publish" : "play";
  const std::string stream = progress.url.app + "/" + progress.url.stream;
  const std::string connect = "the connect to application '" + progress.url.app + "'";
  switch (progress.stage) {
    case OpenProgress::Stage::kHandshake:
      return closed ? at + " closed the connection during the RTMP handshake"
                    : "no RTMP handshake from " + server + ": the server did not answer" + within;
    case OpenProgress::Stage::kConnect:
      return closed ? at + " closed the connection before accepting " + connect
                    : at + " did not answer " + connect + within;
    case OpenProgress::Stage::kStream:
      // This stage has three outcomes, told apart below the switch.
      break;
  }
  if (!closed) return at + " did not confirm the " + verb + " of " + stream + within;
  // Once publish or play was asked for, a silent close is taken as the answer to it; before that,
  // it is reported as a plain close.
  return progress.streamRequested
             ? at + " refused to " + verb + " " + stream +
                   ": it closed the connection without giving a reason"
             : at + " closed the connection before confirming the " + verb + " of " + stream;
}

std::string RtmpConnection::TimeoutText() const {
  return "the server took no data for " + Seconds(mIoTimeoutMs) +
         " while the connection stayed open";
}

std::string RtmpConnection::SendFailure(const std::string& when) const {
  // A TLS fault is the more exact cause, so it goes before the state of the socket.
  const std::string tlsFault = mRelay != nullptr ? mRelay->Fault() : "";
  if (!tlsFault.empty()) return tlsFault + " " + when;
  // mSendEnd is recorded by SendPacket when it fails, so this is called after a failed send.
  switch (mSendEnd) {
    case PeerState::kOpen:
      return "sending timed out " + when + ": " + TimeoutText();
    case PeerState::kReset:
      return "the connection was reset " + when;
    case PeerState::kClosed:
      break;
  }
  return "the server closed the connection " + when;
}

// Video and audio each have their own chunk channel; other types go on the script channel. The
// stream id is the one librtmp got from createStream.
bool RtmpConnection::SendTag(int type, uint32_t timestampMs, const char* body, int size) {
  const int channel =
      type == RTMP_PACKET_TYPE_VIDEO ? kVideoChannel
                                     : type == RTMP_PACKET_TYPE_AUDIO ? kAudioChannel
                                                                      : kScriptChannel;
  return SendPacket(type, channel, timestampMs, body, size, mRtmp->m_stream_id);
}

bool RtmpConnection::SendPacket(int type, int channel, uint32_t timestampMs, const char* body,
                                int size, int streamId) {
  // RTMP_SendPacket writes chunk headers into the memory before the body and, for later chunks,
  // over body bytes already sent. Hence the room in front and the copy, which leaves the caller's
  // data unchanged.
  mPacketBuffer.resize(RTMP_MAX_HEADER_SIZE + static_cast<size_t>(size));
  memcpy(mPacketBuffer.data() + RTMP_MAX_HEADER_SIZE, body, static_cast<size_t>(size));
  RTMPPacket packet{};
  // The full header carries an absolute timestamp and does not build on the channel's previous
  // message.
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = static_cast<uint8_t>(type);
  packet.m_nChannel = channel;
  packet.m_nTimeStamp = timestampMs;
  packet.m_nInfoField2 = streamId;
  packet.m_nBodySize = static_cast<uint32_t>(size);
  packet.m_body = mPacketBuffer.data() + RTMP_MAX_HEADER_SIZE;
  if (RTMP_SendPacket(mRtmp, &packet, FALSE) != 0) return true;
  // librtmp closes its descriptor on a failed send; ours still shows whether the server ended
  // the connection or only stopped taking data.
  mSendEnd = mStalled ? PeerState::kOpen : PeerStateOf(mSocket);
  // Makes the destructor shut the socket down before it tears down the relay.
  mSendFailed = true;
  return false;
}

// Returns false both at the stream's end and on a failure; mStreamEnded tells the two apart.
// Messages other than media go to librtmp on the way, so its replies to the server depend on this
// being called.
bool RtmpConnection::ReadTag(int* type, uint32_t* timestampMs, std::vector<char>* body) {
  RTMPPacket packet;
  while (RTMP_IsConnected(mRtmp) && mReader.Read(mRtmp, &packet)) {
    if (!RTMPPacket_IsReady(&packet)) continue;
    const int kind = packet.m_packetType;
    if ((kind == RTMP_PACKET_TYPE_AUDIO || kind == RTMP_PACKET_TYPE_VIDEO ||
         kind == RTMP_PACKET_TYPE_INFO) &&
        packet.m_nBodySize > 0) {
      *type = kind;
      *timestampMs = packet.m_nTimeStamp;
      body->assign(packet.m_body, packet.m_body + packet.m_nBodySize);
      RTMPPacket_Free(&packet);
      return true;
    }
    // Read before RTMP_ClientPacket, which may act on the same message by closing the connection.
    mStreamEnded = EndsStream(mRtmp, packet);
    RTMP_ClientPacket(mRtmp, &packet);
    RTMPPacket_Free(&packet);
    if (mStreamEnded) return false;
  }
  return false;
}

// The descriptor stays open, so PeerStateOf can still be asked and the destructor closes it once.
void RtmpConnection::Shutdown() { ShutdownSocket(mSocket); }

void RtmpConnection::ShutdownStalled() {
  // Set before the shutdown, which makes a blocked send fail: SendPacket then finds mStalled and
  // reports a timeout, not a closed connection.
  mStalled = true;
  Shutdown();
}

void RtmpConnection::SetSendTimeout(int ms) {
  // The failure texts quote this value, so it has to follow the limit in force.
  mIoTimeoutMs = ms;
  // librtmp's descriptor: a duplicate of ours over RTMP, the relay's socket pair under TLS.
  SetSocketSendTimeout(RTMP_Socket(mRtmp), ms);
}

}  // namespace kelda_tool
