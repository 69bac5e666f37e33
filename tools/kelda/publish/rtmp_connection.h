// SPDX-License-Identifier: BSD-3-Clause
// One RTMP connection through librtmp, publishing or playing a stream. The TCP socket is made
// by the tool (small send buffer, small segments so pacing holds on any route) and a second
// descriptor of it handed to librtmp for the handshake and everything after it; the tool's own
// outlives librtmp's closing it on a failure, so what ended the connection can still be told.
#ifndef KELDA_TOOL_RTMP_CONNECTION_H
#define KELDA_TOOL_RTMP_CONNECTION_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "publish/push_socket.h"
#include "publish/rtmp_reader.h"
#include "publish/tls_relay.h"

namespace kelda_tool {

struct RtmpUrl {
  bool tls = false;  // rtmps://
  std::string host;
  int port = 1935;   // 443 for rtmps://
  std::string app;
  std::string stream;
};

// Reads rtmp://HOST[:PORT]/APP/STREAM or rtmps://HOST[:PORT]/APP/STREAM. "" when it is sound,
// else what is wrong.
std::string ParseRtmpUrl(const std::string& text, RtmpUrl* url);

class RtmpConnection {
 public:
  RtmpConnection();
  // Closes the connection (a publisher's last messages are sent within the socket's time-out).
  ~RtmpConnection();
  RtmpConnection(const RtmpConnection&) = delete;
  RtmpConnection& operator=(const RtmpConnection&) = delete;

  // Connects, then publishes or plays `url`, within options.openTimeoutMs; an rtmps:// URL
  // through TLS with options.tls (see TlsRelay). False with `error` saying what went wrong: no
  // RTMP handshake, a time-out, the server closed, it refused (in its own words when it gave
  // them), it sent more than a connection holds before then, or TLS refused the server.
  bool Open(const std::string& url, bool publish, const SocketOptions& options,
            std::string* error);
  // Sends one FLV tag body (8 audio, 9 video, 18 script data) at `timestampMs`.
  bool SendTag(int type, uint32_t timestampMs, const char* body, int size);
  // After a failed SendTag: what ended the connection, with `when` ("in second 3 of the
  // session") in its place: "the server closed the connection " + when, a reset, or a send
  // time-out.
  std::string SendFailure(const std::string& when) const;
  // Receives the next audio, video or script tag, answering control messages on the way.
  // False when the connection ended, or the server said the stream did.
  bool ReadTag(int* type, uint32_t* timestampMs, std::vector<char>* body);
  // After ReadTag returned false: the server said the stream ended (a Stream EOF event, or a
  // NetStream.Play.Stop, .Complete or .UnpublishNotify status).
  bool StreamEnded() const { return mStreamEnded; }
  // Any thread: ends the connection's traffic, so a blocked send or read returns.
  void Shutdown();
  // Any thread: ends a connection that took no data for the send time-out, which a failed
  // send then reports as a send time-out.
  void ShutdownStalled();
  // Once open: a send that can hand nothing to the socket for `ms` fails.
  void SetSendTimeout(int ms);
  // The TCP socket, also under TLS: its figures and limits are the connection's.
  int Socket() const { return mSocket; }
  // After a failed Open: the TCP connection was made, so the server is there.
  bool Reached() const { return mSocket >= 0; }

 private:
  struct OpenProgress;

  // Reads the URL, sets librtmp up for it and connects the socket.
  bool Prepare(const std::string& url, bool publish, const SocketOptions& options,
               RtmpUrl* parts, std::string* error);
  // The handshake, connect and publish or play, within the open's time; false when they failed.
  bool Negotiate(OpenProgress* progress);
  // Reads the server's messages until it confirms the publish or play; false when it did not.
  bool AwaitStream(OpenProgress* progress);
  std::string OpenFailure(const OpenProgress& progress) const;
  // Why the open ended, from the state of the connection: closed or timed out.
  std::string EndedText(const OpenProgress& progress, const std::string& server) const;
  // The connect's tcUrl names the rtmps:// URL the user gave, not the rtmp:// one librtmp has.
  void SendSecureTcUrl(const RtmpUrl& url);
  // librtmp's descriptor: a second one of the TCP socket, or its end of the TLS relay.
  int LibrtmpSocket(const RtmpUrl& url, const SocketOptions& options, std::string* error);
  bool SendPacket(int type, int channel, uint32_t timestampMs, const char* body, int size,
                  int streamId);
  std::string TimeoutText() const;

  RTMP* mRtmp;
  std::vector<char> mUrl;  // librtmp keeps pointers into it
  std::string mTcUrl;      // and into this one
  std::vector<char> mPacketBuffer;
  RtmpChunkReader mReader;
  // Ours; librtmp has a descriptor of its own. Atomic: Shutdown may come from another thread
  // while an open is making it.
  std::atomic<int> mSocket{-1};
  std::unique_ptr<TlsRelay> mRelay;  // for rtmps://
  int mIoTimeoutMs = 0;
  PeerState mSendEnd = PeerState::kClosed;  // how the failed send found the connection
  bool mSendFailed = false;
  bool mStreamEnded = false;
  std::atomic<bool> mStalled{false};
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RTMP_CONNECTION_H
