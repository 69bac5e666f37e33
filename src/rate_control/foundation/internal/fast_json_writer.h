// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The JSON text the library hands out: jsoncpp's fast-writer form.
#ifndef RATE_CONTROL_FOUNDATION_INTERNAL_FAST_JSON_WRITER_H
#define RATE_CONTROL_FOUNDATION_INTERNAL_FAST_JSON_WRITER_H

#include <string>

#include <json/value.h>

namespace kelda {

/// Compact JSON, members in name order, followed by one newline.
std::string WriteFastJson(const Json::Value& value);

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_INTERNAL_FAST_JSON_WRITER_H
