// SPDX-License-Identifier: BSD-3-Clause
// A command message from an RTMP server (_result, _error, onStatus, close, ...), read with
// librtmp's AMF decoder before librtmp acts on it: its name, the client's call it answers and
// the status it carries, with the server's own text made fit to show.
#ifndef KELDA_TOOL_RTMP_COMMAND_H
#define KELDA_TOOL_RTMP_COMMAND_H

#include <string>

#include <librtmp/rtmp.h>

namespace kelda_tool {

struct RtmpCommand {
  std::string name;
  std::string answers;  // for _result and _error: the name of the client's call they answer
  std::string level;    // of the status it carries: "status", "warning" or "error"
  // "CODE (description)" of that status, each cut after 200 bytes, with control characters,
  // backslashes and bytes beyond ASCII as \xNN; "" when it names neither.
  std::string reason;
};

// Reads `packet`, a whole message of `rtmp`'s server, before RTMP_ClientPacket takes it (which
// forgets the call it answers). False when it is no command message.
bool ReadRtmpCommand(const RTMP* rtmp, const RTMPPacket& packet, RtmpCommand* command);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RTMP_COMMAND_H
