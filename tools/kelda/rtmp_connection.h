// One RTMP connection through librtmp, publishing or playing a stream. The TCP socket is made
// by the tool (small send buffer, small segments so pacing holds on any route) and handed to
// librtmp for the handshake and everything after it.
#ifndef KELDA_TOOL_RTMP_CONNECTION_H
#define KELDA_TOOL_RTMP_CONNECTION_H

#include <cstdint>
#include <string>
#include <vector>

#include "push_socket.h"

struct RTMP;

namespace kelda_tool {

struct RtmpUrl {
  std::string host;
  int port = 1935;
  std::string app;
  std::string stream;
};

// Reads rtmp://HOST[:PORT]/APP/STREAM. "" when it is sound, else what is wrong.
std::string ParseRtmpUrl(const std::string& text, RtmpUrl* url);

class RtmpConnection {
 public:
  RtmpConnection();
  // Closes the connection (a publisher's last messages are sent within the socket's time-out).
  ~RtmpConnection();
  RtmpConnection(const RtmpConnection&) = delete;
  RtmpConnection& operator=(const RtmpConnection&) = delete;

  // Connects, then publishes or plays `url`. False with `error` set.
  bool Open(const std::string& url, bool publish, const SocketOptions& options,
            std::string* error);
  // Sends one FLV tag body (8 audio, 9 video, 18 script data) at `timestampMs`.
  bool SendTag(int type, uint32_t timestampMs, const char* body, int size);
  // Receives the next audio, video or script tag, answering control messages on the way.
  // False when the connection ended.
  bool ReadTag(int* type, uint32_t* timestampMs, std::vector<char>* body);
  // Any thread: ends the connection's traffic, so a blocked send or read returns.
  void Shutdown();
  int Socket() const { return mSocket; }

 private:
  bool SendPacket(int type, int channel, uint32_t timestampMs, const char* body, int size,
                  int streamId);

  RTMP* mRtmp;
  std::vector<char> mUrl;  // librtmp keeps pointers into it
  std::vector<char> mPacketBuffer;
  int mSocket = -1;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RTMP_CONNECTION_H
