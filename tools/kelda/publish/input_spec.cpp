// SPDX-License-Identifier: BSD-3-Clause
#include "publish/input_spec.h"

namespace kelda_tool {

namespace {

// Separates a device name from what follows the first colon, and leaves text without a known
// device name whole as the url.
struct DeviceFormat {
  const char* name;
  bool live;
};
constexpr DeviceFormat kDeviceFormats[] = {
    {"v4l2", true}, {"x11grab", true}, {"alsa", true}, {"pulse", true}, {"lavfi", false}};

}  // namespace

InputSpec ParseInputSpec(const std::string& text) {
  InputSpec spec;
  spec.url = text;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return spec;
  for (const DeviceFormat& device : kDeviceFormats) {
    // For "lavfi:a=b:c" the url is "a=b:c", later colons included.
    if (text.compare(0, colon, device.name) == 0) {
      spec.format = device.name;
      spec.url = text.substr(colon + 1);
      spec.live = device.live;
    }
  }
  return spec;
}

}  // namespace kelda_tool
