// SPDX-License-Identifier: BSD-3-Clause
#include "publish/rtmp_reader.h"

#include <librtmp/amf.h>

namespace kelda_tool {

bool RtmpChunkReader::Read(RTMP* rtmp, RTMPPacket* packet) {
  ForgetIfClosed(rtmp);  // handling the last message may have closed the connection
  *packet = RTMPPacket{};
  if (!mFault.empty()) return false;
  if (!RTMP_ReadPacket(rtmp, packet)) {
    // A body allocated for this read belongs to no chunk stream yet: only we can free it.
    if (packet->m_body != nullptr && !Holds(packet->m_body)) RTMPPacket_Free(packet);
    ForgetIfClosed(rtmp);
    return false;
  }
  Track(rtmp, *packet);
  if (RTMPPacket_IsReady(packet)) CheckChunkSize(*packet);
  if (mFault.empty()) return true;
  if (RTMPPacket_IsReady(packet)) RTMPPacket_Free(packet);
  return false;
}

bool RtmpChunkReader::Holds(const char* body) const {
  for (const auto& entry : mUnfinished) {
    if (entry.second.body == body) return true;
  }
  return false;
}

void RtmpChunkReader::ForgetIfClosed(const RTMP* rtmp) {
  if (rtmp->m_vecChannelsIn != nullptr) return;
  mUnfinished.clear();
  mHeldBytes = 0;
}

void RtmpChunkReader::Track(RTMP* rtmp, const RTMPPacket& packet) {
  const int stream = packet.m_nChannel;
  const RTMPPacket* kept =
      stream < rtmp->m_channelsAllocatedIn ? rtmp->m_vecChannelsIn[stream] : nullptr;
  char* held = kept != nullptr ? kept->m_body : nullptr;  // the stream's unfinished message
  uint32_t capacity = held != nullptr ? kept->m_nBodySize : 0;
  const auto found = mUnfinished.find(stream);
  if (found != mUnfinished.end()) {
    const Unfinished before = found->second;
    mHeldBytes -= before.capacity;
    mUnfinished.erase(found);
    const bool finished = RTMPPacket_IsReady(&packet) && packet.m_body == before.body;
    if (held == before.body) {
      // A new message on the stream with a short header goes into the old buffer.
      capacity = before.capacity;
      if (kept->m_nBodySize > capacity) mFault = "changed the size of a message in mid-message";
    } else if (!finished) {
      // A new message began on the stream before this one ended, and librtmp forgot it.
      RTMPPacket dropped{};
      dropped.m_body = before.body;
      RTMPPacket_Free(&dropped);
    }
  }
  if (held != nullptr) {
    mUnfinished[stream] = {held, capacity};
    mHeldBytes += capacity;
  }
}

void RtmpChunkReader::CheckChunkSize(const RTMPPacket& packet) {
  if (packet.m_packetType != RTMP_PACKET_TYPE_CHUNK_SIZE || packet.m_nBodySize < 4) return;
  const uint32_t chunkSize = AMF_DecodeInt32(packet.m_body);
  for (const auto& entry : mUnfinished) {
    if (chunkSize > entry.second.capacity) {
      mFault = "raised the chunk size above the size of a message in progress";
      return;
    }
  }
}

}  // namespace kelda_tool
