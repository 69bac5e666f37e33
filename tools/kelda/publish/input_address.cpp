// SPDX-License-Identifier: BSD-3-Clause
#include "publish/input_address.h"

namespace kelda_tool {

namespace {

// Splits an input address at its first colon: a prefix equal to a table name becomes the format,
// and other text stays whole as the url.
struct DeviceFormat {
  const char* name;
  bool live;
};
constexpr DeviceFormat kDeviceFormats[] = {
    {"v4l2", true}, {"x11grab", true}, {"alsa", true}, {"pulse", true}, {"lavfi", false}};

}  // namespace

InputAddress ParseInputAddress(const std::string& text) {
  InputAddress address;
  address.url = text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return address;
  for (const DeviceFormat& device : kDeviceFormats) {
    // The whole prefix must match, so "alsa2:x" names no device.
    if (text.compare(0, colon, device.name) == 0) {
      address.format = device.name;
      address.url = text.substr(colon + 1);
      address.live = device.live;
    }
  }
  return address;
}

}  // namespace kelda_tool
