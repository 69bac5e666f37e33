// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/amf0_codec.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "rate_control/amf0/byte_stream.h"
#include "rate_control/foundation/kelda_log.h"

// The marker checks are macros so that their log lines name the reader or writer using them.

// Consumes the next byte and returns -1 from the caller unless it is `required`; `kind`
// (a literal) names the value in the messages.
#define AMF0_READ_MARKER(stream, required, kind)                                                \
  do {                                                                                          \
    if (!(stream)->require(1)) {                                                                \
      LOGE("amf0 read " kind " marker failed. ret=%d", -1);                                     \
      return -1;                                                                                \
    }                                                                                           \
    const uint8_t amf0_marker_ = static_cast<uint8_t>((stream)->read_1bytes());                 \
    if (amf0_marker_ != static_cast<uint8_t>(required)) {                                       \
      LOGE("amf0 check " kind " marker failed. marker=%#x, required=%#x, ret=%d", amf0_marker_, \
           static_cast<uint8_t>(required), -1);                                                 \
      return -1;                                                                                \
    }                                                                                           \
    LOGI("amf0 read " kind " marker success");                                                  \
  } while (0)

// Returns -1 from the caller, logging `message` (a literal with one "%d"), unless `bytes`
// bytes are left in the stream.
#define AMF0_REQUIRE(stream, bytes, message) \
  do {                                       \
    if (!(stream)->require(bytes)) {         \
      LOGE(message, -1);                     \
      return -1;                             \
    }                                        \
  } while (0)

// Returns -1 from the caller, with an error line, when a pointer argument is null.
#define AMF0_REQUIRE_ARGUMENT(argument, name)             \
  do {                                                    \
    if ((argument) == nullptr) {                          \
      LOGE("amf0 " name " is null. ret=%d", -1);          \
      return -1;                                          \
    }                                                     \
  } while (0)

// Writes the marker byte, or returns -1 from the caller when there is no room for it.
#define AMF0_WRITE_MARKER(stream, marker, kind)                           \
  do {                                                                    \
    AMF0_REQUIRE(stream, 1, "amf0 write " kind " marker failed. ret=%d"); \
    (stream)->write_1bytes(marker);                                       \
  } while (0)

namespace {

// The three bytes 00 00 09 read as one 24-bit number: the zero length of an empty property name,
// then the object-end marker. Comparing all three at once tells the end of a container from a
// property that merely has an empty name.
constexpr int32_t kObjectEofMarker = 0x000009;

// Counts the containers being read on this thread, so hostile nesting cannot exhaust the stack.
thread_local int32_t tNestingDepth = 0;

// Built as the first local of each container's read, so the destructor takes the level off again
// on every way out: success, an early -1 from a macro, or an exception.
class NestingGuard {
 public:
  // Counts before Check runs, so the outermost container sees a depth of 1.
  NestingGuard() { ++tNestingDepth; }
  ~NestingGuard() { --tNestingDepth; }
  // A copy would lower the counter twice for one raise, and later reads on this thread would be
  // allowed too deep.
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

  // 0, or -1 (logged) when this container is nested too deeply to be read.
  int32_t Check() const {
    // A depth equal to the maximum still passes; the first one refused is the maximum plus one.
    // The refusal is a return code because a constructor has none to give, and the destructor
    // still undoes the count.
    if (tNestingDepth <= kelda::kAmf0MaxNestingDepth) return 0;
    LOGE("amf0 nesting too deep. depth=%d, max=%d, ret=%d", tNestingDepth,
         kelda::kAmf0MaxNestingDepth, -1);
    return -1;
  }
};

// Copies the bit pattern; a cast would convert the integer's value instead. For example
// 0x3FF0000000000000 becomes 1.0, not about 4.6e18.
double DoubleFromBits(int64_t bits) {
  double value = 0;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

// The inverse of DoubleFromBits. Details such as the sign of -0.0 survive, so a decoded number
// encodes back to the same eight bytes.
int64_t BitsFromDouble(double value) {
  int64_t bits = 0;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The utf8 body writer; kelda_amf0_write_utf8 takes its string by value, this one does not copy.
int32_t WriteUtf8(ByteStream* stream, const std::string& value) {
  // Must come before the narrowing below: the length field has 16 bits, and a longer size would
  // lose its high bits and misframe everything after it.
  if (value.size() > kelda::kAmf0MaxStringLength) {
    LOGE("amf0 write string too long. len=%zu, max=%zu, ret=%d", value.size(),
         kelda::kAmf0MaxStringLength, -1);
    return -1;
  }
  AMF0_REQUIRE(stream, 2, "amf0 write string length failed. ret=%d");
  // Lengths above 32767 turn negative here but keep their 16 bits: 40000 becomes -25536, which is
  // 9C 40 on the wire, and kelda_amf0_read_utf8 casts back to unsigned to get 40000.
  stream->write_2bytes(static_cast<int16_t>(value.size()));
  // Two zero bytes are the whole encoding of an empty string, so there is no body to ask room for.
  if (value.empty()) {
    LOGI("amf0 write empty string. ret=%d", 0);
    return 0;
  }
  const int32_t length = static_cast<int32_t>(value.size());
  // When the body does not fit, the two length bytes are already in the stream and stay there.
  AMF0_REQUIRE(stream, length, "amf0 write string data failed. ret=%d");
  stream->write_bytes(value.data(), length);
  // The log stops at a zero byte inside the string; the stream does not, since the write above
  // goes by length.
  LOGI("amf0 write string data success. str=%s", value.c_str());
  return 0;
}

// A nested container prints lines of its own and needs the deeper level to indent them. A simple
// value ends the line its label began, so its level has no effect.
void PrintChild(KeldaAmf0Any* child, std::ostream& text, int32_t level) {
  kelda_amf0_do_print(child, text, child->is_complex_object() ? level + 1 : 0);
}

// The dump of an object or ECMA array: a title line, then one line (or block) per property.
template <class Container>
void PrintProperties(Container* container, const char* title, const char* label, std::ostream& text,
                     int32_t level) {
  text << title << " (" << container->count() << " items)\n";
  for (int32_t i = 0; i < container->count(); ++i) {
    // Lines sit one level deeper than their container: properties of a top-level object get 4
    // spaces, and those of an object inside it get 8, as PrintChild passes level 1 and this adds
    // one more.
    kelda_fill_level_spaces(text, level + 1);
    text << label << " '" << container->key_at(i) << "' ";
    PrintChild(container->value_at(i), text, level);
  }
}

}  // namespace

// --- Discovery and the free readers ---

int32_t KeldaAmf0Any::discovery(ByteStream* stream, KeldaAmf0Any** ppvalue) {
  // Only looks ahead: it picks the class from the next bytes and leaves the stream where it was,
  // because the new value's own read() consumes and checks the marker again. The caller owns the
  // value.
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_REQUIRE_ARGUMENT(ppvalue, "ppvalue");
  // Tested before the single marker because the end sequence starts with 00, which is also the
  // AMF0 number marker; the switch below would take it for a number.
  if (kelda_amf0_is_object_eof(stream)) {
    *ppvalue = new KeldaAmf0ObjectEOF();
    return 0;
  }
  AMF0_REQUIRE(stream, 1, "amf0 read any marker failed. ret=%d");
  const uint8_t marker = static_cast<uint8_t>(stream->read_1bytes());
  LOGI("amf0 any marker success");
  // Puts the marker back for the value's read(). Without this step that read would take the first
  // payload byte for the marker.
  stream->skip(-1);
  // The values given to the constructors are placeholders that read() replaces with the decoded
  // ones.
  switch (marker) {
    case KELDA_AMF0_NUMBER:
      *ppvalue = new KeldaAmf0Number(0.0);
      return 0;
    case KELDA_AMF0_BOOLEAN:
      *ppvalue = new KeldaAmf0Boolean(false);
      return 0;
    case KELDA_AMF0_STRING:
      *ppvalue = new KeldaAmf0String(std::string());
      return 0;
    case KELDA_AMF0_OBJECT:
      *ppvalue = new KeldaAmf0Object();
      return 0;
    case KELDA_AMF0_NULL:
      *ppvalue = new KeldaAmf0Null();
      return 0;
    case KELDA_AMF0_UNDEFINED:
      *ppvalue = new KeldaAmf0Undefined();
      return 0;
    case KELDA_AMF0_ECMA_ARRAY:
      *ppvalue = new KeldaAmf0EcmaArray();
      return 0;
    case KELDA_AMF0_STRICT_ARRAY:
      *ppvalue = new KeldaAmf0StrictArray();
      return 0;
    case KELDA_AMF0_DATE:
      *ppvalue = new KeldaAmf0Date(0);
      return 0;
    default:
      // Nothing is stored in *ppvalue here; kelda_amf0_read_any has set it to null beforehand. An
      // object-end byte without its two leading zeros also lands here.
      LOGE("invalid amf0 message type. marker=%#x, ret=%d", marker, -1);
      return -1;
  }
}

// Decodes one value of any type, with all its children, by creating it through discovery and
// calling its read(). On success the caller owns *ppvalue; on failure it is null, and the stream
// stays wherever decoding stopped.
int32_t kelda_amf0_read_any(ByteStream* stream, KeldaAmf0Any** ppvalue) {
  // Checked ahead of the stream so that *ppvalue can be nulled even when the stream argument is
  // refused.
  AMF0_REQUIRE_ARGUMENT(ppvalue, "ppvalue");
  *ppvalue = nullptr;
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  int32_t ret = KeldaAmf0Any::discovery(stream, ppvalue);
  if (ret != 0) {
    LOGE("amf0 discovery any elem failed. ret=%d", ret);
    return ret;
  }
  // Strings and containers allocate while they read. The value has no owner yet, so it must be
  // freed before the exception goes on; with nested containers each level's call does this for its
  // own value.
  try {
    ret = (*ppvalue)->read(stream);
  } catch (const std::bad_alloc&) {
    delete *ppvalue;
    *ppvalue = nullptr;
    throw;
  }
  if (ret != 0) {
    LOGE("amf0 parse elem failed. ret=%d", ret);
    // Drops the half-read value, so a container that failed midway is not handed out with only
    // some of its children.
    delete *ppvalue;
    *ppvalue = nullptr;
  }
  return ret;
}

// Reads a length and its bytes without a type marker, the form property names take.
// kelda_amf0_read_string adds the marker for string values.
int32_t kelda_amf0_read_utf8(ByteStream* stream, std::string& value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_REQUIRE(stream, 2, "amf0 read string length failed. ret=%d");
  // Unsigned: 0x8000 and above are real lengths, only 0 is the empty string.
  const int32_t length = static_cast<uint16_t>(stream->read_2bytes());
  LOGI("amf0 read string length success. len=%d", length);
  if (length == 0) {
    LOGI("amf0 read empty string. ret=%d", 0);
    return 0;
  }
  // The length is at most 65535 but comes from the input, so it is checked against the bytes left
  // before the string is built. On failure the two length bytes stay consumed.
  AMF0_REQUIRE(stream, length, "amf0 read string data failed. ret=%d");
  value = stream->read_string(length);
  LOGI("amf0 read string data success. str=%s", value.c_str());
  return 0;
}

int32_t kelda_amf0_read_string(ByteStream* stream, std::string& value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_READ_MARKER(stream, KELDA_AMF0_STRING, "string");
  return kelda_amf0_read_utf8(stream, value);
}

int32_t kelda_amf0_read_boolean(ByteStream* stream, bool& value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_READ_MARKER(stream, KELDA_AMF0_BOOLEAN, "bool");
  AMF0_REQUIRE(stream, 1, "amf0 read bool value failed. ret=%d");
  // Any nonzero byte counts as true. The writer emits only 0 or 1, so an input byte of 02 is
  // encoded again as 01.
  value = stream->read_1bytes() != 0;
  LOGI("amf0 read bool value success. value=%d", value);
  return 0;
}

int32_t kelda_amf0_read_number(ByteStream* stream, double& value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_READ_MARKER(stream, KELDA_AMF0_NUMBER, "number");
  // Checked after the marker is consumed; a cut-off number returns -1 with `value` unchanged and
  // the stream one byte further on.
  AMF0_REQUIRE(stream, 8, "amf0 read number value failed. ret=%d");
  value = DoubleFromBits(stream->read_8bytes());
  LOGI("amf0 read number value success. value=%.2f", value);
  return 0;
}

int32_t kelda_amf0_read_null(ByteStream* stream) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_READ_MARKER(stream, KELDA_AMF0_NULL, "null");
  return 0;
}

int32_t kelda_amf0_read_undefined(ByteStream* stream) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_READ_MARKER(stream, KELDA_AMF0_UNDEFINED, "undefined");
  return 0;
}

// A look ahead that leaves the position unchanged. With fewer than three bytes left the answer is
// false, and the caller goes on to parse a name or marker.
bool kelda_amf0_is_object_eof(ByteStream* stream) {
  if (stream == nullptr || !stream->require(3)) return false;
  const int32_t flag = stream->read_3bytes();
  stream->skip(-3);
  return flag == kObjectEofMarker;
}

// --- The free writers ---

int32_t kelda_amf0_write_any(ByteStream* stream, KeldaAmf0Any* value) {
  // Checked here because several write() members, such as those of strings, dates and containers,
  // use the stream without a null test of their own.
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_REQUIRE_ARGUMENT(value, "value");
  return value->write(stream);
}

int32_t kelda_amf0_write_utf8(ByteStream* stream, std::string value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  return WriteUtf8(stream, value);
}

int32_t kelda_amf0_write_string(ByteStream* stream, std::string value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  // The writers do not roll back. If the body fails after this marker, the marker stays in the
  // stream, so output after a -1 is only a prefix of the encoding.
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_STRING, "string");
  return WriteUtf8(stream, value);
}

int32_t kelda_amf0_write_boolean(ByteStream* stream, bool value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_BOOLEAN, "bool");
  AMF0_REQUIRE(stream, 1, "amf0 write bool value failed. ret=%d");
  stream->write_1bytes(value ? 0x01 : 0x00);
  LOGI("amf0 write bool value success. value=%d", value);
  return 0;
}

int32_t kelda_amf0_write_number(ByteStream* stream, double value) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_NUMBER, "number");
  AMF0_REQUIRE(stream, 8, "amf0 write number value failed. ret=%d");
  // Goes out as the raw bit pattern, nine bytes in all with the marker.
  stream->write_8bytes(BitsFromDouble(value));
  LOGI("amf0 write number value success. value=%.2f", value);
  return 0;
}

int32_t kelda_amf0_write_null(ByteStream* stream) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_NULL, "null");
  return 0;
}

int32_t kelda_amf0_write_undefined(ByteStream* stream) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_UNDEFINED, "undefined");
  return 0;
}

// The end marker carries no data, so the argument is not needed and a local object writes the same
// three bytes.
int32_t kelda_amf0_write_object_eof(ByteStream* stream, KeldaAmf0ObjectEOF* /*value*/) {
  AMF0_REQUIRE_ARGUMENT(stream, "stream");
  KeldaAmf0ObjectEOF eof;
  return eof.write(stream);
}

// --- read and write of the value classes ---

int32_t KeldaUnSortedHashtable::read_properties(ByteStream* stream, const char* kind) {
  // Entries go in through append_deferred, so drop_replaced runs once after the whole list. It
  // runs after a failed read too, as the properties read before the failure are already in the
  // table.
  const int32_t ret = read_property_list(stream, kind);
  drop_replaced();
  return ret;
}

int32_t KeldaUnSortedHashtable::read_property_list(ByteStream* stream, const char* kind) {
  // The list ends at the end marker or where the input ends between two properties. An ECMA
  // array's count plays no part in it.
  while (!stream->empty()) {
    // Must precede the name: 00 00 is also a valid empty name, and the 09 after it would then be
    // read as a value's marker.
    if (kelda_amf0_is_object_eof(stream)) {
      KeldaAmf0ObjectEOF eof;
      const int32_t ret = eof.read(stream);
      if (ret != 0) {
        LOGE("amf0 %s read eof failed. ret=%d", kind, ret);
        return ret;
      }
      LOGI("amf0 read %s EOF.", kind);
      return 0;
    }
    // Fresh on each pass: a zero length leaves the string untouched, so a reused one could carry
    // an earlier name into this property.
    std::string name;
    int32_t ret = kelda_amf0_read_utf8(stream, name);
    if (ret != 0) {
      LOGE("amf0 %s read property name failed. ret=%d", kind, ret);
      return ret;
    }
    KeldaAmf0Any* value = nullptr;
    // Recursion point: a container value comes back into this function through its own read(), one
    // nesting level deeper.
    ret = kelda_amf0_read_any(stream, &value);
    if (ret != 0) {
      LOGE("amf0 %s read property_value failed. name=%s, ret=%d", kind, name.c_str(), ret);
      delete value;
      return ret;
    }
    append_deferred(std::move(name), value);
  }
  // Input that stops right after a complete property is accepted without an end marker. If it
  // stops after a name, reading the value fails instead.
  return 0;
}

int32_t KeldaUnSortedHashtable::write_properties(ByteStream* stream, KeldaAmf0ObjectEOF* eof,
                                                 const char* kind) {
  for (Entry& entry : mEntries) {
    // Names go out without a string marker, the form read_property_list expects.
    int32_t ret = WriteUtf8(stream, entry.first);
    if (ret != 0) {
      LOGE("write %s property name failed. ret=%d", kind, ret);
      return ret;
    }
    ret = entry.second->write(stream);
    if (ret != 0) {
      LOGE("write %s property value failed. ret=%d", kind, ret);
      return ret;
    }
  }
  // Written for an empty table as well, since the reader finds the end by it: an empty object is
  // 03 00 00 09, four bytes.
  const int32_t ret = eof->write(stream);
  if (ret != 0) LOGE("write %s eof failed. ret=%d", kind, ret);
  return ret;
}

int32_t KeldaAmf0Number::read(ByteStream* stream) { return kelda_amf0_read_number(stream, mValue); }
int32_t KeldaAmf0Number::write(ByteStream* stream) {
  return kelda_amf0_write_number(stream, mValue);
}

int32_t KeldaAmf0Boolean::read(ByteStream* stream) {
  return kelda_amf0_read_boolean(stream, mValue);
}
int32_t KeldaAmf0Boolean::write(ByteStream* stream) {
  return kelda_amf0_write_boolean(stream, mValue);
}

int32_t KeldaAmf0String::read(ByteStream* stream) { return kelda_amf0_read_string(stream, mValue); }
int32_t KeldaAmf0String::write(ByteStream* stream) {
  // Writes marker and body directly, as kelda_amf0_write_string would copy the string to take it
  // by value.
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_STRING, "string");
  return WriteUtf8(stream, mValue);
}

int32_t KeldaAmf0Null::read(ByteStream* stream) { return kelda_amf0_read_null(stream); }
int32_t KeldaAmf0Null::write(ByteStream* stream) { return kelda_amf0_write_null(stream); }

int32_t KeldaAmf0Undefined::read(ByteStream* stream) { return kelda_amf0_read_undefined(stream); }
int32_t KeldaAmf0Undefined::write(ByteStream* stream) { return kelda_amf0_write_undefined(stream); }

// Checks the two zeros and the marker separately. After discovery or kelda_amf0_is_object_eof they
// are known to match; the checks serve a direct call on other bytes.
int32_t KeldaAmf0ObjectEOF::read(ByteStream* stream) {
  AMF0_REQUIRE(stream, 2, "amf0 read object eof value failed. ret=%d");
  const int16_t zero = stream->read_2bytes();
  if (zero != 0) {
    LOGE("amf0 read object eof value check failed. must be 0x00, actual is %#x, ret=%d",
         static_cast<uint16_t>(zero), -1);
    return -1;
  }
  AMF0_READ_MARKER(stream, KELDA_AMF0_OBJECT_END, "object eof");
  return 0;
}

int32_t KeldaAmf0ObjectEOF::write(ByteStream* stream) {
  AMF0_REQUIRE(stream, 2, "amf0 write object eof value failed. ret=%d");
  stream->write_2bytes(0x00);
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_OBJECT_END, "object eof");
  LOGI("amf0 write object eof success.");
  return 0;
}

int32_t KeldaAmf0Date::read(ByteStream* stream) {
  AMF0_READ_MARKER(stream, KELDA_AMF0_DATE, "date");
  AMF0_REQUIRE(stream, 8, "amf0 read date failed. ret=%d");
  // Kept as the 64 bits read, without the conversion numbers get, and write() puts the same bits
  // back. With marker and time zone a date takes 11 bytes.
  mDateValue = stream->read_8bytes();
  AMF0_REQUIRE(stream, 2, "amf0 read time zone failed. ret=%d");
  mTimeZone = stream->read_2bytes();
  LOGI("amf0 read date success. date=%" PRId64 ", zone=%d", mDateValue, mTimeZone);
  return 0;
}

int32_t KeldaAmf0Date::write(ByteStream* stream) {
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_DATE, "date");
  AMF0_REQUIRE(stream, 8, "amf0 write date failed. ret=%d");
  stream->write_8bytes(mDateValue);
  AMF0_REQUIRE(stream, 2, "amf0 write time zone failed. ret=%d");
  stream->write_2bytes(mTimeZone);
  LOGI("amf0 write date success. date=%" PRId64 ", zone=%d", mDateValue, mTimeZone);
  return 0;
}

int32_t KeldaAmf0Object::read(ByteStream* stream) {
  // Stays alive until the properties are read, so every container inside this one counts on top of
  // it.
  NestingGuard nesting;
  // Comes before the marker is read, so a container refused for its depth has consumed nothing.
  if (nesting.Check() != 0) return -1;
  AMF0_READ_MARKER(stream, KELDA_AMF0_OBJECT, "object");
  return mProperties.read_properties(stream, "object");
}

int32_t KeldaAmf0Object::write(ByteStream* stream) {
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_OBJECT, "object");
  return mProperties.write_properties(stream, &mEof, "object");
}

int32_t KeldaAmf0EcmaArray::read(ByteStream* stream) {
  NestingGuard nesting;
  if (nesting.Check() != 0) return -1;
  AMF0_READ_MARKER(stream, KELDA_AMF0_ECMA_ARRAY, "ecma_array");
  AMF0_REQUIRE(stream, 4, "amf0 read ecma_array count failed. ret=%d");
  // Stored as received, and write() sends it back unchanged. For the reserve below it is capped: a
  // count of 1000 with 30 bytes left reserves room for 10 properties.
  mCount = stream->read_4bytes();
  LOGI("amf0 read ecma_array count success. count=%d", mCount);
  // The count is only a hint: a property takes at least 3 bytes, so no more can follow.
  mProperties.reserve(std::min(mCount, (stream->size() - stream->pos()) / 3));
  return mProperties.read_properties(stream, "ecma_array");
}

int32_t KeldaAmf0EcmaArray::write(ByteStream* stream) {
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_ECMA_ARRAY, "ecma_array");
  AMF0_REQUIRE(stream, 4, "amf0 write ecma_array count failed. ret=%d");
  stream->write_4bytes(mCount);
  return mProperties.write_properties(stream, &mEof, "ecma_array");
}

int32_t KeldaAmf0StrictArray::read(ByteStream* stream) {
  NestingGuard nesting;
  if (nesting.Check() != 0) return -1;
  AMF0_READ_MARKER(stream, KELDA_AMF0_STRICT_ARRAY, "strict_array");
  AMF0_REQUIRE(stream, 4, "amf0 read strict_array count failed. ret=%d");
  // Signed, so a count with the top bit set is negative: the reserve is clamped to 0 and the loop
  // does not run, giving an empty array.
  const int32_t count = stream->read_4bytes();
  LOGI("amf0 read strict_array count success. count=%d", count);
  // A value takes at least one byte, so the bytes left bound what the count may claim.
  mElements.reserve(
      static_cast<size_t>(std::max(0, std::min(count, stream->size() - stream->pos()))));
  // Also stops when the input runs out, and that is a success: a count of 5 followed by two null
  // markers gives two elements and returns 0.
  for (int32_t i = 0; i < count && !stream->empty(); ++i) {
    KeldaAmf0Any* element = nullptr;
    const int32_t ret = kelda_amf0_read_any(stream, &element);
    if (ret != 0) {
      LOGE("amf0 strict_array read value failed. ret=%d", ret);
      return ret;
    }
    // The array holds the element from here on; if a later one fails, kelda_amf0_read_any deletes
    // the array, not this loop.
    append(element);
  }
  return 0;
}

int32_t KeldaAmf0StrictArray::write(ByteStream* stream) {
  AMF0_WRITE_MARKER(stream, KELDA_AMF0_STRICT_ARRAY, "strict_array");
  AMF0_REQUIRE(stream, 4, "amf0 write strict_array count failed. ret=%d");
  // The elements actually held: a count from a truncated read would misframe what follows.
  stream->write_4bytes(count());
  // No end marker follows, unlike objects and ECMA arrays: the count alone frames the elements.
  // Two nulls encode as 0A 00 00 00 02 05 05.
  for (KeldaAmf0Any* element : mElements) {
    const int32_t ret = element->write(stream);
    if (ret != 0) {
      LOGE("write strict_array property value failed. ret=%d", ret);
      return ret;
    }
  }
  return 0;
}

// --- The text dump ---

void kelda_fill_level_spaces(std::ostream& text, int32_t level) {
  for (int32_t i = 0; i < level; ++i) text << "    ";
}

// Prints one value from the current position in the line; the caller has already written
// indentation and label. `level` matters only to containers, whose lines are indented one step
// further.
void kelda_amf0_do_print(KeldaAmf0Any* any, std::ostream& text, int32_t level) {
  if (any->is_boolean()) {
    text << "Boolean " << (any->to_boolean() ? "true" : "false") << '\n';
  } else if (any->is_number()) {
    char number[400];  // room for %.1f of the largest double
    // The largest double has 309 digits before the point; with sign, point, one decimal and the
    // final zero byte that is 313 characters.
    snprintf(number, sizeof(number), "%.1f", any->to_number());
    text << "Number " << number << '\n';
  } else if (any->is_string()) {
    text << "String " << any->to_str() << '\n';
  } else if (any->is_date()) {
    char date[40];
    // The zone goes through uint16_t first so that a negative one is not widened with sign bits:
    // -60 prints as ffc4, not ffffffc4.
    snprintf(date, sizeof(date), "%" PRIx64 "/%x", static_cast<uint64_t>(any->to_date()),
             static_cast<unsigned>(static_cast<uint16_t>(any->to_date_time_zone())));
    text << "Date " << date << '\n';
  } else if (any->is_null()) {
    text << "Null\n";
  } else if (KeldaAmf0EcmaArray* array = any->to_ecma_array()) {
    PrintProperties(array, "EcmaArray", "Elem", text, level);
  } else if (KeldaAmf0StrictArray* array = any->to_strict_array()) {
    text << "StrictArray (" << array->count() << " items)\n";
    for (int32_t i = 0; i < array->count(); ++i) {
      kelda_fill_level_spaces(text, level + 1);
      text << "Elem ";
      PrintChild(array->at(i), text, level);
    }
  } else if (KeldaAmf0Object* object = any->to_object()) {
    PrintProperties(object, "Object", "Property", text, level);
  } else {
    // Reached by a value that answers none of the tests above; there is no test for undefined or
    // for the object end.
    text << "Unknown\n";
  }
}

// Returns the dump in a new[] buffer that the caller must release with delete[]. Both out
// arguments may be null; `pdata` receives the same pointer as the return value, not a second
// buffer.
char* KeldaAmf0Any::human_print(char** pdata, int32_t* psize) {
  std::ostringstream text;
  kelda_amf0_do_print(this, text, 0);
  const std::string dump = text.str();
  char* buffer = nullptr;
  if (!dump.empty()) {
    buffer = new char[dump.size() + 1];
    // Copies by size, including the final zero byte, so a string value with zero bytes inside it
    // is kept whole.
    memcpy(buffer, dump.c_str(), dump.size() + 1);
  }
  if (pdata != nullptr) *pdata = buffer;
  // The size leaves out the final zero byte, so text[size] is that byte.
  if (psize != nullptr) *psize = static_cast<int32_t>(dump.size());
  return buffer;
}
