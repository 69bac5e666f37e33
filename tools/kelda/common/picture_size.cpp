// SPDX-License-Identifier: BSD-3-Clause
#include "common/picture_size.h"

#include <cstdio>

namespace kelda_tool {

// Parses a size into a local copy and assigns it only once both sides pass, so refused text leaves
// the caller's value unchanged.
bool ParsePictureSize(const std::string& text, PictureSize* size) {
  constexpr int kLargestSide = 16384;
  char rest = 0;
  PictureSize parsed;
  // "640x360p" fills `rest` too, giving 3 instead of 2.
  if (sscanf(text.c_str(), "%dx%d%c", &parsed.width, &parsed.height, &rest) != 2) return false;
  if (parsed.width <= 0 || parsed.height <= 0 || parsed.width > kLargestSide ||
      parsed.height > kLargestSide) {
    return false;
  }
  *size = parsed;
  return true;
}

}  // namespace kelda_tool
