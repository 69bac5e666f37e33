// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The AMF0 wire codec: reads and writes the values of amf0_value.h on a ByteStream, and the
/// readable dump behind KeldaAmf0Any::human_print.
///
/// Supported: number, boolean, string, object, null, undefined, ECMA array, object end,
/// strict array and date; every other marker is refused. Multi-byte fields are big-endian.
/// Every function returns 0 on success and -1 on failure (a container passes a nested
/// failure's status on), and logs each failure at error level. Readers consume only bytes
/// they have checked are there; a failed read leaves the cursor after the last byte
/// consumed. Writers check that each piece fits before writing it and leave the pieces
/// already written in place on failure. Input may be hostile: containers nested deeper than
/// kelda::kAmf0MaxNestingDepth are refused.
///
/// Out of memory, std::bad_alloc reaches the caller: a value being decoded is deleted first
/// (`*ppvalue` stays null) and nothing leaks (README: when memory runs out). Null pointer
/// arguments give -1 with an error line.
#ifndef RATE_CONTROL_AMF0_AMF0_CODEC_H
#define RATE_CONTROL_AMF0_AMF0_CODEC_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "rate_control/amf0/amf0_value.h"
#include "rate_control/foundation/export.h"

class ByteStream;

namespace kelda {
/// The deepest nesting of objects, ECMA arrays and strict arrays a read accepts (the
/// outermost container is level 1).
constexpr int32_t kAmf0MaxNestingDepth = 64;
/// The longest string or property name AMF0 can carry, in bytes; longer ones are refused on
/// writing.
constexpr size_t kAmf0MaxStringLength = 0xFFFF;
}  // namespace kelda

/// Decodes the next value into a new value owned by the caller, stored in `*ppvalue`. On
/// failure (and on std::bad_alloc) `*ppvalue` is null.
RATE_CONTROL_API int32_t kelda_amf0_read_any(ByteStream* stream, KeldaAmf0Any** ppvalue);
/// A 16-bit unsigned length and that many bytes. A zero length leaves `value` unchanged.
RATE_CONTROL_API int32_t kelda_amf0_read_utf8(ByteStream* stream, std::string& value);
/// Marker 0x02, then a utf8 body.
RATE_CONTROL_API int32_t kelda_amf0_read_string(ByteStream* stream, std::string& value);
/// Marker 0x01, then one byte (any non-zero byte is true).
RATE_CONTROL_API int32_t kelda_amf0_read_boolean(ByteStream* stream, bool& value);
/// Marker 0x00, then a big-endian IEEE-754 double.
RATE_CONTROL_API int32_t kelda_amf0_read_number(ByteStream* stream, double& value);
/// Marker 0x05 (null); nothing follows.
RATE_CONTROL_API int32_t kelda_amf0_read_null(ByteStream* stream);
/// Marker 0x06 (undefined); nothing follows.
RATE_CONTROL_API int32_t kelda_amf0_read_undefined(ByteStream* stream);
/// True when the next three bytes are the object end 00 00 09; consumes nothing.
RATE_CONTROL_API bool kelda_amf0_is_object_eof(ByteStream* stream);

/// Encodes `value` with its own write().
RATE_CONTROL_API int32_t kelda_amf0_write_any(ByteStream* stream, KeldaAmf0Any* value);
/// A 16-bit length and the bytes; -1 for a string longer than kelda::kAmf0MaxStringLength.
RATE_CONTROL_API int32_t kelda_amf0_write_utf8(ByteStream* stream, std::string value);
/// Marker 0x02, then a utf8 body.
RATE_CONTROL_API int32_t kelda_amf0_write_string(ByteStream* stream, std::string value);
/// Marker 0x01, then 1 or 0.
RATE_CONTROL_API int32_t kelda_amf0_write_boolean(ByteStream* stream, bool value);
/// Marker 0x00, then the big-endian double.
RATE_CONTROL_API int32_t kelda_amf0_write_number(ByteStream* stream, double value);
/// Marker 0x05.
RATE_CONTROL_API int32_t kelda_amf0_write_null(ByteStream* stream);
/// Marker 0x06.
RATE_CONTROL_API int32_t kelda_amf0_write_undefined(ByteStream* stream);
/// Writes 00 00 09; `value` is not used.
RATE_CONTROL_API int32_t kelda_amf0_write_object_eof(ByteStream* stream, KeldaAmf0ObjectEOF* value);

/// Appends the dump of `any` to `text`; nested containers are indented 4 spaces per level.
RATE_CONTROL_API void kelda_amf0_do_print(KeldaAmf0Any* any, std::ostream& text, int32_t level);
/// Appends 4 spaces per level.
RATE_CONTROL_API void kelda_fill_level_spaces(std::ostream& text, int32_t level);

#endif  // RATE_CONTROL_AMF0_AMF0_CODEC_H
