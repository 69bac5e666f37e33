// SPDX-License-Identifier: BSD-3-Clause
#include "publish/rtmp_command.h"

#include <cstdio>
#include <cstring>

#include <librtmp/amf.h>

namespace kelda_tool {

namespace {

// Turns a command packet into plain strings. ReadRtmpCommand checks the packet type and the first
// AMF marker, decodes the body, looks the call number up among librtmp's pending calls and reads
// the status object through StringMember. The status code and description pass through PeerText
// before they are joined.
constexpr size_t kPeerTextLimit = 200;

std::string Text(const AVal& value) {
  return value.av_len > 0 ? std::string(value.av_val, static_cast<size_t>(value.av_len)) : "";
}

// What a server wrote, fit to be shown: a log line of our own, not the server's, and no
// escape codes for the terminal.
std::string PeerText(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    // Measured on the escaped text before each byte: at 199 characters a newline still goes in as
    // 4, making 203, and "..." follows if another byte comes.
    if (text.size() >= kPeerTextLimit) return text + "...";
    const unsigned char byte = static_cast<unsigned char>(c);
    // The backslash is escaped as well, so a literal \x0a from the server cannot be mistaken for
    // an escaped newline.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += c;
    } else {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      text += escaped;
    }
  }
  return text;
}

AMFObjectProperty* Member(AMFObject* object, const char* name) {
  const AVal key{const_cast<char*>(name), static_cast<int>(strlen(name))};
  // For a missing member librtmp returns its invalid property, which reads as an empty string.
  return AMF_GetProp(object, &key, -1);
}

std::string StringMember(AMFObject* object, const char* name) {
  AVal value;
  AMFProp_GetString(Member(object, name), &value);
  return Text(value);
}

}  // namespace

bool ReadRtmpCommand(const RTMP* rtmp, const RTMPPacket& packet, RtmpCommand* command) {
  // A flex message has one extra byte before its AMF content.
  const uint32_t start = packet.m_packetType == RTMP_PACKET_TYPE_FLEX_MESSAGE ? 1 : 0;
  if ((packet.m_packetType != RTMP_PACKET_TYPE_INVOKE &&
       packet.m_packetType != RTMP_PACKET_TYPE_FLEX_MESSAGE) ||
      packet.m_nBodySize <= start || packet.m_body[start] != AMF_STRING) {
    return false;
  }
  AMFObject message;
  if (AMF_Decode(&message, packet.m_body + start, static_cast<int>(packet.m_nBodySize - start),
                 FALSE) < 0) {
    return false;
  }
  AVal name;
  AMFProp_GetString(AMF_GetProp(&message, nullptr, 0), &name);
  command->name = Text(name);
  const double call = AMFProp_GetNumber(AMF_GetProp(&message, nullptr, 1));
  // A call number without a match leaves `answers` as it was, so callers pass a fresh RtmpCommand.
  for (int i = 0; i < rtmp->m_numCalls; ++i) {
    if (rtmp->m_methodCalls[i].num == call) command->answers = Text(rtmp->m_methodCalls[i].name);
  }
  AMFObject status;
  // The status shares its members with `message`; the one AMF_Reset below frees both, and a second
  // would free them twice.
  AMFProp_GetObject(AMF_GetProp(&message, nullptr, 3), &status);
  command->level = StringMember(&status, "level");
  const std::string code = PeerText(StringMember(&status, "code"));
  const std::string description = PeerText(StringMember(&status, "description"));
  command->reason = code.empty() || description.empty() ? code + description
                                                        : code + " (" + description + ")";
  AMF_Reset(&message);
  return true;
}


}  // namespace kelda_tool
