// SPDX-License-Identifier: BSD-3-Clause
// "WIDTHxHEIGHT" option values.
#ifndef KELDA_TOOL_PICTURE_SIZE_H
#define KELDA_TOOL_PICTURE_SIZE_H

#include <string>

namespace kelda_tool {

struct PictureSize {
  int width = 0;
  int height = 0;
};

// Parses "640x360"; both sides positive and at most 16384. False for anything else.
bool ParsePictureSize(const std::string& text, PictureSize* size);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PICTURE_SIZE_H
