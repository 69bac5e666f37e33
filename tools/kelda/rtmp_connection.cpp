/*
 * Publishes or plays one RTMP stream through librtmp, over a socket that ConnectTcp has opened
 * with its own options and timeouts. Open must succeed before SendTag or ReadTag is used, because
 * it makes the connection and obtains the stream id that outgoing tags carry. From then on librtmp
 * owns the socket, and mSocket is only a second copy of the descriptor, for Shutdown to interrupt
 * blocked calls with. Outgoing bodies pass through mPacketBuffer, which each send overwrites.
 */
#include "rtmp_connection.h"

#include <cstdlib>
#include <cstring>

#include <librtmp/log.h>
#include <librtmp/rtmp.h>

namespace kelda_tool {

namespace {

constexpr int kOutChunkSize = 4096;
constexpr int kControlChannel = 0x02;
constexpr int kScriptChannel = 0x03;
constexpr int kVideoChannel = 0x04;
constexpr int kAudioChannel = 0x05;

}  // namespace

std::string ParseRtmpUrl(const std::string& text, RtmpUrl* url) {
  const std::string scheme = "rtmp://";
  if (text.compare(0, scheme.size(), scheme) != 0) return "the URL must start with rtmp://";
  const std::string rest = text.substr(scheme.size());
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
    // The empty test comes first because `end` is still null in that case. Trailing characters
    // fail the *end test, and a number too large for long is returned as its limit and fails the
    // range test.
    if (port.empty() || *end != '\0' || value < 1 || value > 65535) {
      return "bad port '" + port + "' in the URL";
    }
    url->port = static_cast<int>(value);
  }
  const std::string path = rest.substr(slash + 1);
  const size_t split = path.find('/');
  // Refuses an application without a stream, an empty application, and a stream that is empty
  // after the slash.
  if (split == std::string::npos || split == 0 || split + 1 >= path.size()) {
    return "the URL must name an application and a stream: rtmp://HOST[:PORT]/APP/STREAM";
  }
  url->app = path.substr(0, split);
  url->stream = path.substr(split + 1);
  for (char c : text) {
    if (static_cast<unsigned char>(c) <= ' ') return "the URL holds a space or control character";
  }
  return "";
}

RtmpConnection::RtmpConnection() : mRtmp(RTMP_Alloc()) {
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  if (mRtmp != nullptr) RTMP_Init(mRtmp);
}

RtmpConnection::~RtmpConnection() {
  if (mRtmp == nullptr) return;
  RTMP_Close(mRtmp);  // closes the socket too
  RTMP_Free(mRtmp);
}

bool RtmpConnection::Open(const std::string& url, bool publish, const SocketOptions& options,
                          std::string* error) {
  RtmpUrl parts;
  *error = ParseRtmpUrl(url, &parts);
  if (!error->empty()) return false;
  if (mRtmp == nullptr) {
    *error = "out of memory for the RTMP connection";
    return false;
  }
  // librtmp keeps pointers into this text instead of copying it, so it lives in a member, writable
  // and ended by a zero, for as long as the connection does.
  mUrl.assign(url.begin(), url.end());
  mUrl.push_back('\0');
  if (!RTMP_SetupURL(mRtmp, mUrl.data())) {
    *error = "librtmp refuses the URL " + url;
    return false;
  }
  // The mode has to be chosen before the connect request below, which differs between publishing
  // and playing.
  if (publish) {
    RTMP_EnableWrite(mRtmp);
  } else {
    mRtmp->Link.lFlags |= RTMP_LF_LIVE;
    RTMP_SetBufferMS(mRtmp, 100);
  }
  // librtmp counts whole seconds; rounding up keeps 500 ms from becoming 0.
  mRtmp->Link.timeout = (options.ioTimeoutMs + 999) / 1000;
  mSocket = ConnectTcp(parts.host, parts.port, options, error);
  if (mSocket < 0) return false;
  // Hands the connected socket over, so RTMP_Connect1 below starts with the handshake. Later
  // failures need no close here, as the destructor's RTMP_Close does it.
  mRtmp->m_sb.sb_socket = mSocket;
  const std::string where = "rtmp://" + parts.host + ":" + std::to_string(parts.port);
  if (!RTMP_Connect1(mRtmp, nullptr)) {
    *error = "the RTMP handshake or connect with " + where + " failed";
    return false;
  }
  if (!RTMP_ConnectStream(mRtmp, 0)) {
    *error = std::string("the server at ") + where + " refused to " +
             (publish ? "publish" : "play") + " " + parts.app + "/" + parts.stream;
    return false;
  }
  if (publish) {
    // The size goes out as four bytes, highest first: 4096 >> 8 is 16, giving 0, 0, 16, 0. That
    // works only for multiples of 256 below 65536.
    const char chunkSize[4] = {0, 0, kOutChunkSize >> 8, 0};
    if (!SendPacket(RTMP_PACKET_TYPE_CHUNK_SIZE, kControlChannel, 0, chunkSize, 4, 0)) {
      *error = "cannot set the RTMP chunk size";
      return false;
    }
    // Changed only after the message has gone out, as the server must know the new size before
    // chunks of that size reach it.
    mRtmp->m_outChunkSize = kOutChunkSize;
  }
  return true;
}

bool RtmpConnection::SendTag(int type, uint32_t timestampMs, const char* body, int size) {
  const int channel =
      type == RTMP_PACKET_TYPE_VIDEO ? kVideoChannel
                                     : type == RTMP_PACKET_TYPE_AUDIO ? kAudioChannel
                                                                      : kScriptChannel;
  return SendPacket(type, channel, timestampMs, body, size, mRtmp->m_stream_id);
}

bool RtmpConnection::SendPacket(int type, int channel, uint32_t timestampMs, const char* body,
                                int size, int streamId) {
  // librtmp writes the packet header in front of the body, and later chunk headers over body bytes
  // already sent. So the body is copied into a buffer with headroom, and the caller's data stays
  // unchanged.
  mPacketBuffer.resize(RTMP_MAX_HEADER_SIZE + static_cast<size_t>(size));
  memcpy(mPacketBuffer.data() + RTMP_MAX_HEADER_SIZE, body, static_cast<size_t>(size));
  RTMPPacket packet{};
  // The full header carries the absolute timestamp, so no packet's time depends on the one before
  // it in its channel.
  packet.m_headerType = RTMP_PACKET_SIZE_LARGE;
  packet.m_packetType = static_cast<uint8_t>(type);
  packet.m_nChannel = channel;
  packet.m_nTimeStamp = timestampMs;
  packet.m_nInfoField2 = streamId;
  packet.m_nBodySize = static_cast<uint32_t>(size);
  packet.m_body = mPacketBuffer.data() + RTMP_MAX_HEADER_SIZE;
  return RTMP_SendPacket(mRtmp, &packet, FALSE) != 0;
}

bool RtmpConnection::ReadTag(int* type, uint32_t* timestampMs, std::vector<char>* body) {
  RTMPPacket packet{};
  while (RTMP_IsConnected(mRtmp) && RTMP_ReadPacket(mRtmp, &packet)) {
    // One read delivers one chunk, so a long message takes several rounds until its body is
    // complete.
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
    // Other messages, such as a new chunk size or a ping, go to librtmp, which has to act on them
    // to keep the session going.
    RTMP_ClientPacket(mRtmp, &packet);
    RTMPPacket_Free(&packet);
  }
  return false;
}

// Leaves the descriptor open, so its number can't be reused while another thread is still inside a
// read or send.
void RtmpConnection::Shutdown() { ShutdownSocket(mSocket); }

}  // namespace kelda_tool
