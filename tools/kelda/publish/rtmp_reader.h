// SPDX-License-Identifier: BSD-3-Clause
// Reads the server's chunks through librtmp, one at a time, and keeps count of the unfinished
// messages librtmp holds meanwhile: a server decides their sizes (up to 16 MB each, on up to
// 65 599 chunk streams), so the caller can bound them. Frees what librtmp lets go of without
// freeing: a message whose read failed, and one left unfinished when the server began another
// on the same chunk stream. Stops before librtmp would write past an unfinished message's
// buffer, which it does when a server enlarges the message in mid-message.
#ifndef KELDA_TOOL_RTMP_READER_H
#define KELDA_TOOL_RTMP_READER_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include <librtmp/rtmp.h>

namespace kelda_tool {

class RtmpChunkReader {
 public:
  // Reads the next chunk into `packet` (cleared first). True with a whole message when
  // RTMPPacket_IsReady(packet) holds, whose body the caller frees with RTMPPacket_Free; true
  // without one while the message is unfinished; false when the read failed or Fault() says
  // why reading must not go on (then, and from then on, without reading).
  bool Read(RTMP* rtmp, RTMPPacket* packet);
  // The sizes of the unfinished messages' buffers librtmp holds, added up.
  int64_t HeldBytes() const { return mHeldBytes; }
  // What the server did that librtmp cannot read safely, e.g. "changed the size of a message
  // in mid-message"; "" while reading may go on.
  const std::string& Fault() const { return mFault; }

 private:
  struct Unfinished {
    char* body;
    uint32_t capacity;  // the size librtmp allocated the body for
  };

  bool Holds(const char* body) const;
  // Forgets what a librtmp that closed the connection has freed.
  void ForgetIfClosed(const RTMP* rtmp);
  void Track(RTMP* rtmp, const RTMPPacket& packet);
  // A larger chunk size lets a message that changes its size overrun the old buffer within one
  // chunk, before Track could see it.
  void CheckChunkSize(const RTMPPacket& packet);

  std::unordered_map<int, Unfinished> mUnfinished;  // by chunk stream
  int64_t mHeldBytes = 0;
  std::string mFault;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RTMP_READER_H
