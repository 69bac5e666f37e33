// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/internal/fast_json_writer.h"

#include <json/writer.h>

namespace kelda {

std::string WriteFastJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace kelda
