// SPDX-License-Identifier: BSD-3-Clause
// What kelda push's --input names: "v4l2:DEVICE", "x11grab:DISPLAY", "alsa:DEVICE",
// "pulse:DEVICE" and "lavfi:GRAPH" through libavdevice; anything else is a file or URL for
// libavformat.
#ifndef KELDA_TOOL_INPUT_ADDRESS_H
#define KELDA_TOOL_INPUT_ADDRESS_H

#include <string>

namespace kelda_tool {

struct InputAddress {
  std::string format;  // the input format to use, empty to let libavformat find it
  std::string url;
  bool live = false;  // a capture device: taken as it comes, not paced
};

// The input `text` names. Any thread.
InputAddress ParseInputAddress(const std::string& text);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_INPUT_ADDRESS_H
