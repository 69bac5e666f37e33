// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/amf0_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rate_control/amf0/byte_stream.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Value = std::unique_ptr<KeldaAmf0Any>;

// Joins the pieces in the order given, so a test can spell out a wire message from parts such as a
// marker, a name and kEnd.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds the string body without a type marker: a 16-bit big-endian length, then the bytes. "a"
// becomes 00 01 61. Only the low 16 bits of the size are kept, so `text` must not exceed 65535
// bytes; 65536 would give a length of 0.
Bytes Utf8(const std::string& text) {
  Bytes bytes(2 + text.size());
  bytes[0] = static_cast<uint8_t>(text.size() >> 8);
  bytes[1] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 2);
  return bytes;
}

// The end of an object or ECMA array: a property name of length zero (00 00) followed by marker
// 09. The same empty name before another marker is an ordinary property.
const Bytes kEnd = {0x00, 0x00, 0x09};
// Marker 00, then 1.0 as a big-endian IEEE 754 double, 3FF0000000000000.
const Bytes kNumberOne = {0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
const Bytes kNull = {0x05};

// A stream over a copy of some bytes, with a cursor the test can inspect.
struct Reader {
  // The stream works directly on the storage of `bytes`, so the vector must not be resized
  // afterwards, and a copied Reader would still point at the original's storage.
  explicit Reader(Bytes content) : bytes(std::move(content)) {
    // An empty vector may return a null data(). Reserving one byte gives the zero-length stream a
    // real address, so the empty-input case tests missing bytes and not a null buffer.
    if (bytes.empty()) bytes.reserve(1);
    stream.initialize(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  }
  // Reads one value, checks the return code and passes ownership to the caller. The pointer starts
  // out as a non-null dummy so that, when a failure is expected, the null check shows that the
  // reader itself cleared the output.
  Value ReadAny(int32_t expectedRet = 0) {
    KeldaAmf0Any* value = reinterpret_cast<KeldaAmf0Any*>(1);
    EXPECT_EQ(kelda_amf0_read_any(&stream, &value), expectedRet);
    if (expectedRet != 0) {
      EXPECT_EQ(value, nullptr);
    }
    return Value(value);
  }
  Bytes bytes;
  ByteStream stream;
};

// Allocates exactly total_size() bytes, which makes each call a check of that method too: too
// small a size makes the write fail, and too large a size leaves pos() short of it.
Bytes Encode(KeldaAmf0Any* value) {
  Bytes bytes(static_cast<size_t>(value->total_size()));
  ByteStream stream;
  stream.initialize(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(kelda_amf0_write_any(&stream, value), 0);
  EXPECT_EQ(stream.pos(), value->total_size());
  return bytes;
}

// Returns the text human_print() produces. The buffer comes back both as the return value and
// through the first argument, and the caller must release it with delete[]. The reported size
// leaves out the terminating NUL, which is why text[size] can be read.
std::string Dump(KeldaAmf0Any* value) {
  char* text = nullptr;
  int32_t size = -1;
  char* returned = value->human_print(&text, &size);
  EXPECT_EQ(returned, text);
  std::string dump(text, static_cast<size_t>(size));
  EXPECT_EQ(text[size], '\0');
  delete[] text;
  return dump;
}

// Builds a tree with an object and a strict array inside an ECMA array of five properties.
// Children are handed over through set() and append(); the tests delete only the root.
KeldaAmf0Any* Metadata() {
  KeldaAmf0EcmaArray* array = KeldaAmf0Any::ecma_array();
  array->set("duration", KeldaAmf0Any::number(12.5));
  array->set("stereo", KeldaAmf0Any::boolean(true));
  array->set("encoder", KeldaAmf0Any::str("Lavf59.27.100"));
  KeldaAmf0Object* extra = KeldaAmf0Any::object();
  // The date is given as a raw 64-bit pattern, not as a count of milliseconds: the same eight
  // bytes 42 76 E5 AB F8 A8 00 00 appear on the wire.
  extra->set("when", KeldaAmf0Any::date(0x4276E5ABF8A80000));
  extra->set("none", KeldaAmf0Any::undefined());
  extra->set("nil", KeldaAmf0Any::null());
  array->set("extra", extra);
  KeldaAmf0StrictArray* times = KeldaAmf0Any::strict_array();
  times->append(KeldaAmf0Any::number(0));
  times->append(KeldaAmf0Any::str(""));
  array->set("times", times);
  return array;
}

// Takes each value through encode, decode and encode again. Comparing with literal bytes matters,
// because a reader and writer that share the same mistake would still agree with each other. The
// dumps are compared as well, to catch differences in the decoded value.
TEST(Amf0CodecTest, EachTypeHasItsWireFormAndReadsBack) {
  struct Case {
    // A factory, not a finished value, so that each case yields a fresh object that the loop can
    // own and delete.
    std::function<KeldaAmf0Any*()> make;
    Bytes wire;
  };
  const Case cases[] = {
      {[] { return KeldaAmf0Any::number(1.0); }, kNumberOne},
      {[] { return KeldaAmf0Any::boolean(true); }, {0x01, 0x01}},
      {[] { return KeldaAmf0Any::boolean(false); }, {0x01, 0x00}},
      {[] { return KeldaAmf0Any::str("cam"); }, {0x02, 0x00, 0x03, 'c', 'a', 'm'}},
      {[] { return KeldaAmf0Any::str(""); }, {0x02, 0x00, 0x00}},
      {[] { return KeldaAmf0Any::null(); }, kNull},
      {[] { return KeldaAmf0Any::undefined(); }, {0x06}},
      {[] { return KeldaAmf0Any::object_eof(); }, kEnd},
      {[] { return KeldaAmf0Any::date(0x4276E5ABF8A80000); },
       {0x0B, 0x42, 0x76, 0xE5, 0xAB, 0xF8, 0xA8, 0x00, 0x00, 0x00, 0x00}},
      {[] { return KeldaAmf0Any::object(); }, Concat({{0x03}, kEnd})},
      {[] {
         KeldaAmf0Object* o = KeldaAmf0Any::object();
         o->set("a", KeldaAmf0Any::number(1.0));
         // On the wire this name is 00 00, like the start of the end mark, but the next byte is 05
         // and not 09. The reader has to look at all three bytes before it ends the object.
         o->set("", KeldaAmf0Any::null());
         return o;
       },
       Concat({{0x03}, Utf8("a"), kNumberOne, Utf8(""), kNull, kEnd})},
      {[] {
         KeldaAmf0EcmaArray* a = KeldaAmf0Any::ecma_array();
         // An array built in code writes a count of 0 even with one property in it; the end mark,
         // not the count, closes the list.
         a->set("a", KeldaAmf0Any::number(1.0));
         return a;
       },
       Concat({{0x08, 0, 0, 0, 0}, Utf8("a"), kNumberOne, kEnd})},
      {[] {
         KeldaAmf0StrictArray* a = KeldaAmf0Any::strict_array();
         a->append(KeldaAmf0Any::null());
         // Here the end mark is a plain element and is included in the count of 2. A strict array
         // has no end mark of its own, so nothing follows these three bytes.
         a->append(KeldaAmf0Any::object_eof());
         return a;
       },
       Concat({{0x0A, 0, 0, 0, 2}, kNull, kEnd})},
  };
  for (const Case& c : cases) {
    Value value(c.make());
    const Bytes wire = Encode(value.get());
    EXPECT_EQ(wire, c.wire);
    Reader reader(wire);
    Value decoded = reader.ReadAny();
    ASSERT_NE(decoded, nullptr);
    // The decoder must consume the whole message; a leftover byte would be taken as the marker of
    // the next value.
    EXPECT_TRUE(reader.stream.empty());
    EXPECT_EQ(Encode(decoded.get()), c.wire);
    EXPECT_EQ(Dump(decoded.get()), Dump(value.get()));
  }
}

TEST(Amf0CodecTest, NestedMetadataRoundTripsAndCopiesEncodeTheSame) {
  Value metadata(Metadata());
  const Bytes wire = Encode(metadata.get());
  Reader reader(wire);
  Value decoded = reader.ReadAny();
  ASSERT_NE(decoded, nullptr);
  KeldaAmf0EcmaArray* array = decoded->to_ecma_array();
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->count(), 5);
  EXPECT_EQ(array->ensure_property_string("encoder")->to_str(), "Lavf59.27.100");
  KeldaAmf0Object* extra = array->get_property("extra")->to_object();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->get_property("when")->to_date(), 0x4276E5ABF8A80000);
  EXPECT_EQ(Encode(decoded.get()), wire);
  Value copy(decoded->copy());
  EXPECT_EQ(Encode(copy.get()), wire);
}

TEST(Amf0CodecTest, ReadsHonourTheWireQuirks) {
  // A lone object end, and a boolean whose byte is neither 0 nor 1.
  Reader end(kEnd);
  EXPECT_TRUE(end.ReadAny()->is_object_eof());
  // Any non-zero byte must read as true, so 7F does.
  Reader truthy({0x01, 0x7F});
  EXPECT_TRUE(truthy.ReadAny()->to_boolean());

  // An object whose bytes end after a complete property.
  Reader open(Concat({{0x03}, Utf8("w"), kNumberOne}));
  // Running out of bytes between two properties ends the object successfully. Running out after a
  // name, before its value, is an error, as the malformed-input cases show.
  Value object = open.ReadAny();
  EXPECT_EQ(object->to_object()->count(), 1);

  // A repeated name keeps the later value at the later position.
  Reader repeated(
      Concat({{0x03}, Utf8("a"), kNull, Utf8("b"), kNull, Utf8("a"), kNumberOne, kEnd}));
  // release() keeps the object alive past this statement, since the temporary Value would
  // otherwise delete it; the test deletes it by hand below.
  KeldaAmf0Object* o = repeated.ReadAny().release()->to_object();
  ASSERT_EQ(o->count(), 2);
  EXPECT_EQ(o->key_at(0), "b");
  EXPECT_EQ(o->key_at(1), "a");
  EXPECT_EQ(o->value_at(1)->to_number(), 1.0);
  delete o;

  // The ECMA count is kept as read and written back, not checked.
  const Bytes ecma = Concat({{0x08, 0, 0, 0, 5}, Utf8("a"), kNull, Utf8("b"), kNull, kEnd});
  Reader array(ecma);
  Value decoded = array.ReadAny();
  // count() gives the properties actually held, 2, while the 5 from the wire is kept apart and
  // reappears when encoding.
  EXPECT_EQ(decoded->to_ecma_array()->count(), 2);
  EXPECT_EQ(Encode(decoded.get()), ecma);

  // A strict array cut short after 2 of 3 values reads both; written back, its count is 2.
  Reader shortList({0x0A, 0, 0, 0, 3, 0x05, 0x06});
  Value list = shortList.ReadAny();
  EXPECT_EQ(list->to_strict_array()->count(), 2);
  EXPECT_EQ(Encode(list.get()), (Bytes{0x0A, 0, 0, 0, 2, 0x05, 0x06}));
}

TEST(Amf0CodecTest, RepeatedNamesInLargeObjectsKeepTheLastValueAtTheLastPosition) {
  // Past the first few dozen properties the decoder drops replaced pairs at the end; the
  // outcome must be the one set() gives.
  Value expected(KeldaAmf0Any::object());
  Bytes wire = {0x03};
  // Applies each property twice: through set() on the expected object, and as raw name and value
  // bytes on the wire. Repeats therefore stay in the wire data for the decoder to resolve.
  auto add = [&](const std::string& name, double number) {
    expected->to_object()->set(name, KeldaAmf0Any::number(number));
    Value value(KeldaAmf0Any::number(number));
    const Bytes property = Concat({Utf8(name), Encode(value.get())});
    wire.insert(wire.end(), property.begin(), property.end());
  };
  for (int i = 0; i < 150; ++i) add("k" + std::to_string(i), i);
  // Three old names are repeated, k10 twice, and one is new. That leaves 147 untouched properties
  // at positions 0 to 146, then k149, k0, k10 and new at 147 to 150, so 151 in all.
  for (const char* name : {"k10", "k149", "k0", "k10", "new"}) add(name, 1000);
  wire.insert(wire.end(), kEnd.begin(), kEnd.end());

  Reader reader(wire);
  Value decoded = reader.ReadAny();
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->to_object()->count(), 151);
  EXPECT_EQ(Dump(decoded.get()), Dump(expected.get()));
  EXPECT_EQ(decoded->to_object()->key_at(150), "new");
  EXPECT_EQ(decoded->to_object()->key_at(149), "k10");
  Value copy(decoded->copy());
  EXPECT_EQ(Encode(copy.get()), Encode(expected.get()));

  // A read that fails part-way leaves the same, de-duplicated, properties behind.
  Bytes cut(wire.begin(), wire.end() - 4);
  Reader failing(cut);
  std::unique_ptr<KeldaAmf0Object> partial(KeldaAmf0Any::object());
  EXPECT_EQ(partial->read(&failing.stream), -1);
  EXPECT_EQ(partial->count(), 150);
  EXPECT_EQ(partial->key_at(149), "k10");
}

TEST(Amf0CodecTest, StringLengthsAreUnsigned) {
  // The trailing 05 must stay unread: an empty string takes three bytes, its marker and a zero
  // length.
  Reader empty({0x02, 0x00, 0x00, 0x05});
  Value value = empty.ReadAny();
  EXPECT_EQ(value->to_str(), "");
  EXPECT_EQ(empty.stream.pos(), 3);

  // 0x8000 is the smallest length with the top bit set; read as a signed 16-bit number it would be
  // -32768.
  const std::string text(0x8000, 'x');
  Reader large(Concat({{0x02}, Utf8(text)}));
  EXPECT_EQ(large.ReadAny()->to_str(), text);
  EXPECT_TRUE(large.stream.empty());

  std::string name;
  // The longest length the two bytes can hold. This reader takes no marker, so the stream starts
  // at the length.
  Reader longest(Utf8(std::string(0xFFFF, 'n')));
  EXPECT_EQ(kelda_amf0_read_utf8(&longest.stream, name), 0);
  EXPECT_EQ(name.size(), 0xFFFFu);
}

TEST(Amf0CodecTest, OverlongStringsAreRefusedOnWriting) {
  rc_test::LogCapture log;
  // The buffer has 65552 bytes and the string would need 65538 with its length, so a refusal can
  // only come from the length limit and not from lack of space.
  Bytes buffer(0x10010, 0xEE);
  ByteStream stream;
  stream.initialize(reinterpret_cast<char*>(buffer.data()), static_cast<int32_t>(buffer.size()));
  const std::string overlong(0x10000, 'x');
  EXPECT_EQ(kelda_amf0_write_utf8(&stream, overlong), -1);
  // The length is checked before anything is written, so a refused string leaves the position
  // where it was.
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_TRUE(
      log.Contains("[ERROR]", "", "amf0 write string too long. len=65536, max=65535, ret=-1"));

  Value object(KeldaAmf0Any::object());
  object->to_object()->set(overlong, KeldaAmf0Any::null());
  EXPECT_EQ(object->write(&stream), -1);
  EXPECT_TRUE(log.ContainsMessage("write object property name failed. ret=-1"));

  // Starts again at the front of the buffer, so that pos() and the byte indexes below are not
  // shifted by the failed object write.
  stream.initialize(reinterpret_cast<char*>(buffer.data()), static_cast<int32_t>(buffer.size()));
  EXPECT_EQ(kelda_amf0_write_string(&stream, std::string(0xFFFF, 'y')), 0);
  EXPECT_EQ(stream.pos(), 3 + 0xFFFF);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(buffer[2], 0xFF);
}

// Each input breaks off or goes wrong at a different step, and the message must name that step.
// For example, the date with nine bytes after its marker has its eight date bytes but only one of
// the two time zone bytes, so the time zone is reported.
TEST(Amf0CodecTest, MalformedInputFailsWithItsMessage) {
  struct Case {
    Bytes wire;
    std::string message;
  };
  const Case cases[] = {
      {{}, "amf0 read any marker failed. ret=-1"},
      {{0x09}, "invalid amf0 message type. marker=0x9, ret=-1"},
      {{0x00, 0x00, 0x08}, "amf0 read number value failed. ret=-1"},
      {{0x04}, "invalid amf0 message type. marker=0x4, ret=-1"},
      {{0x07, 0x00, 0x01}, "invalid amf0 message type. marker=0x7, ret=-1"},
      {{0x0C, 0, 0, 0, 0}, "invalid amf0 message type. marker=0xc, ret=-1"},
      {{0x11}, "invalid amf0 message type. marker=0x11, ret=-1"},
      {{0xFF}, "invalid amf0 message type. marker=0xff, ret=-1"},
      {{0x01}, "amf0 read bool value failed. ret=-1"},
      {{0x02, 0x00}, "amf0 read string length failed. ret=-1"},
      {{0x02, 0x00, 0x04, 'a'}, "amf0 read string data failed. ret=-1"},
      {{0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "amf0 read time zone failed. ret=-1"},
      {{0x0B, 0, 0}, "amf0 read date failed. ret=-1"},
      {{0x08, 0, 0}, "amf0 read ecma_array count failed. ret=-1"},
      {{0x0A, 0, 0, 0}, "amf0 read strict_array count failed. ret=-1"},
      {Concat({{0x03}, Utf8("a")}), "amf0 object read property_value failed. name=a, ret=-1"},
      {{0x03, 0x00}, "amf0 object read property name failed. ret=-1"},
      {Concat({{0x08, 0, 0, 0, 1}, Utf8("b"), {0x0D}}),
       "amf0 ecma_array read property_value failed. name=b, ret=-1"},
      {{0x0A, 0, 0, 0, 1, 0x0F}, "amf0 strict_array read value failed. ret=-1"},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps a message from an earlier case from satisfying this one.
    rc_test::LogCapture log;
    Reader reader(c.wire);
    reader.ReadAny(-1);
    EXPECT_TRUE(log.Contains("[ERROR]", "", c.message)) << c.message;
  }
}

// Runs each typed reader on a stream with no bytes and on one holding 05, the null marker, which
// none of the readers in the table accepts. The null reader would accept it, so only its
// missing-byte case is tested, after the loop.
TEST(Amf0CodecTest, TypedReadersCheckTheirMarker) {
  struct Case {
    std::function<int32_t(ByteStream*)> read;
    std::string noByte;
    std::string mismatch;
  };
  // The lambdas store into these variables by reference, so they are declared outside the table
  // and live as long as it does.
  std::string text;
  bool flag = false;
  double number = 0;
  const Case cases[] = {
      {[&](ByteStream* s) { return kelda_amf0_read_string(s, text); },
       "amf0 read string marker failed. ret=-1",
       "amf0 check string marker failed. marker=0x5, required=0x2, ret=-1"},
      {[&](ByteStream* s) { return kelda_amf0_read_boolean(s, flag); },
       "amf0 read bool marker failed. ret=-1",
       "amf0 check bool marker failed. marker=0x5, required=0x1, ret=-1"},
      {[&](ByteStream* s) { return kelda_amf0_read_number(s, number); },
       "amf0 read number marker failed. ret=-1",
       "amf0 check number marker failed. marker=0x5, required=0, ret=-1"},
      {kelda_amf0_read_undefined, "amf0 read undefined marker failed. ret=-1",
       "amf0 check undefined marker failed. marker=0x5, required=0x6, ret=-1"},
  };
  for (const Case& c : cases) {
    rc_test::LogCapture log(4);
    ByteStream none;
    EXPECT_EQ(c.read(&none), -1);
    Reader wrong({0x05});
    EXPECT_EQ(c.read(&wrong.stream), -1);
    // A marker that does not match is still consumed; a caller cannot retry with another reader
    // from the same position.
    EXPECT_EQ(wrong.stream.pos(), 1);
    EXPECT_EQ(log.Messages(), (std::vector<std::string>{c.noByte, c.mismatch}));
  }
  rc_test::LogCapture log(4);
  ByteStream none;
  EXPECT_EQ(kelda_amf0_read_null(&none), -1);
  // The two bytes before the end marker must be zero. Here they read as 1, so the check fails
  // before the marker 09 is looked at.
  Reader badEnd({0x00, 0x01, 0x09});
  KeldaAmf0ObjectEOF eof;
  EXPECT_EQ(eof.read(&badEnd.stream), -1);
  Reader badEndMarker({0x00, 0x00, 0x08});
  EXPECT_EQ(eof.read(&badEndMarker.stream), -1);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                "amf0 read null marker failed. ret=-1",
                "amf0 read object eof value check failed. must be 0x00, actual is 0x1, ret=-1",
                "amf0 check object eof marker failed. marker=0x8, required=0x9, ret=-1"}));
}

// The full encoding is 16 bytes: marker 1, name 3, number 9, end mark 3. Each shorter size from 1
// to 15 must make the write fail.
TEST(Amf0CodecTest, ShortBuffersFailTheWriteAndKeepWhatFit) {
  Value object(KeldaAmf0Any::object());
  object->to_object()->set("w", KeldaAmf0Any::number(1.0));
  const Bytes full = Encode(object.get());
  for (size_t size = 1; size < full.size(); ++size) {
    rc_test::LogCapture log(4);
    // The filler EE does not occur in the encoding, so a byte the writer left untouched would show
    // up in the comparison below.
    Bytes buffer(size, 0xEE);
    ByteStream stream;
    stream.initialize(reinterpret_cast<char*>(buffer.data()), static_cast<int32_t>(size));
    EXPECT_EQ(object->write(&stream), -1);
    // Errors are logged from the inside out. The last line comes from the object itself and starts
    // with "write ", while the lower-level messages start with "amf0 write".
    EXPECT_EQ(log.Lines().back().message.substr(0, 6), "write ") << size;
    // With 15 bytes only the final 09 is missing: the two zero bytes before it fit and must remain
    // in the buffer.
    if (size == full.size() - 1) {
      EXPECT_EQ(log.Messages(),
                (std::vector<std::string>{"amf0 write object eof marker failed. ret=-1",
                                          "write object eof failed. ret=-1"}));
      EXPECT_EQ(buffer, Bytes(full.begin(), full.end() - 1));
    }
  }
}

TEST(Amf0CodecTest, NestingBeyondTheLimitIsRefused) {
  // Strict arrays of one element each, ending in a null: `depth` containers deep.
  auto nested = [](int depth) {
    Bytes wire;
    for (int i = 0; i < depth; ++i) wire.insert(wire.end(), {0x0A, 0, 0, 0, 1});
    wire.push_back(0x05);
    return wire;
  };
  // The limit itself, 64 containers, is still accepted; 65 is the first depth refused.
  Reader deepest(nested(kelda::kAmf0MaxNestingDepth));
  EXPECT_NE(deepest.ReadAny(), nullptr);

  rc_test::LogCapture log;
  Reader tooDeep(nested(kelda::kAmf0MaxNestingDepth + 1));
  tooDeep.ReadAny(-1);
  EXPECT_TRUE(log.ContainsMessage("amf0 nesting too deep. depth=65, max=64, ret=-1"));

  // Far deeper than any stack would take, with objects and ECMA arrays mixed in.
  Bytes hostile;
  // The object levels take 4 bytes and the ECMA levels 7, about 1.1 million bytes in total. The
  // empty ECMA name is followed by the next level's marker 03, so it opens a property and does not
  // end the array.
  for (int i = 0; i < 200000; ++i) {
    const Bytes level =
        i % 2 == 0 ? Concat({{0x03}, Utf8("k")}) : Concat({{0x08, 0, 0, 0, 1}, Utf8("")});
    hostile.insert(hostile.end(), level.begin(), level.end());
  }
  Reader hostileReader(hostile);
  hostileReader.ReadAny(-1);
  // The limit is per read: a later read of a shallow value still works.
  Reader after(nested(3));
  EXPECT_NE(after.ReadAny(), nullptr);
}

TEST(Amf0CodecTest, DumpsNestedValues) {
  Value object(KeldaAmf0Any::object());
  object->to_object()->set("width", KeldaAmf0Any::number(1920));
  object->to_object()->set("name", KeldaAmf0Any::str("cam"));
  EXPECT_EQ(Dump(object.get()),
            "Object (2 items)\n"
            "    Property 'width' Number 1920.0\n"
            "    Property 'name' String cam\n");

  Value outer(KeldaAmf0Any::object());
  outer->to_object()->set("when", KeldaAmf0Any::date(0x4276E5ABF8A80000));
  KeldaAmf0EcmaArray* array = KeldaAmf0Any::ecma_array();
  // Only k0 is true, so its line in the dump can be told from the other eleven.
  for (int i = 0; i < 12; ++i) array->set("k" + std::to_string(i), KeldaAmf0Any::boolean(i == 0));
  outer->to_object()->set("array", array);
  const std::string dump = Dump(outer.get());
  // Compares the text only up to the second element. The closing quote in the search text keeps it
  // from matching k10 or k11.
  EXPECT_EQ(dump.substr(0, dump.find("        Elem 'k1'")),
            "Object (2 items)\n"
            "    Property 'when' Date 4276e5abf8a80000/0\n"
            "    Property 'array' EcmaArray (12 items)\n"
            "        Elem 'k0' Boolean true\n");

  Value list(KeldaAmf0Any::strict_array());
  KeldaAmf0Object* inner = KeldaAmf0Any::object();
  inner->set("u", KeldaAmf0Any::undefined());
  list->to_strict_array()->append(inner);
  list->to_strict_array()->append(KeldaAmf0Any::null());
  // An end mark has no name of its own in the dump and prints as Unknown, just as an undefined
  // value does.
  list->to_strict_array()->append(KeldaAmf0Any::object_eof());
  // Numbers print with one decimal. -0.25 is exact in binary and lies halfway between -0.2 and
  // -0.3; the tie goes to the even digit, giving -0.2.
  list->to_strict_array()->append(KeldaAmf0Any::number(-0.25));
  EXPECT_EQ(Dump(list.get()),
            "StrictArray (4 items)\n"
            "    Elem Object (1 items)\n"
            "        Property 'u' Unknown\n"
            "    Elem Null\n"
            "    Elem Unknown\n"
            "    Elem Number -0.2\n");
  std::ostringstream text;
  // Each level stands for four spaces, so level 2 gives eight.
  kelda_fill_level_spaces(text, 2);
  EXPECT_EQ(text.str(), "        ");
}

// Null arguments are refused with an error line instead of being dereferenced.
TEST(Amf0CodecTest, NullArgumentsAreRefused) {
  rc_test::LogCapture log;
  std::string text;
  bool flag = false;
  double number = 0;
  KeldaAmf0Any* value = nullptr;
  // The calls are wrapped in lambdas so that one loop can run them all and report the index of one
  // that does not return -1.
  const std::vector<std::function<int32_t()>> calls = {
      [&] { return kelda_amf0_read_any(nullptr, &value); },
      [&] { return KeldaAmf0Any::discovery(nullptr, &value); },
      [&] { return kelda_amf0_read_utf8(nullptr, text); },
      [&] { return kelda_amf0_read_string(nullptr, text); },
      [&] { return kelda_amf0_read_boolean(nullptr, flag); },
      [&] { return kelda_amf0_read_number(nullptr, number); },
      [&] { return kelda_amf0_read_null(nullptr); },
      [&] { return kelda_amf0_read_undefined(nullptr); },
      [&] { return kelda_amf0_write_utf8(nullptr, "a"); },
      [&] { return kelda_amf0_write_string(nullptr, "a"); },
      [&] { return kelda_amf0_write_boolean(nullptr, true); },
      [&] { return kelda_amf0_write_number(nullptr, 1.0); },
      [&] { return kelda_amf0_write_null(nullptr); },
      [&] { return kelda_amf0_write_undefined(nullptr); },
      [&] { return kelda_amf0_write_object_eof(nullptr, nullptr); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << "call " << i;
  // This function returns a bool, so a null stream gives false and not an error code.
  EXPECT_FALSE(kelda_amf0_is_object_eof(nullptr));

  // A usable stream with bytes left, so the failures below can only come from the null value
  // arguments.
  char bytes[16] = {0};
  ByteStream stream;
  stream.initialize(bytes, sizeof bytes);
  EXPECT_EQ(kelda_amf0_read_any(&stream, nullptr), -1);
  EXPECT_EQ(KeldaAmf0Any::discovery(&stream, nullptr), -1);
  EXPECT_EQ(kelda_amf0_write_any(&stream, nullptr), -1);
  Value number_value(KeldaAmf0Any::number(1));
  EXPECT_EQ(kelda_amf0_write_any(nullptr, number_value.get()), -1);
  EXPECT_TRUE(log.Contains("[ERROR]", "kelda_amf0_read_any", "amf0 stream is null. ret=-1"));
  EXPECT_TRUE(log.Contains("[ERROR]", "kelda_amf0_read_any", "amf0 ppvalue is null. ret=-1"));
  EXPECT_TRUE(log.Contains("[ERROR]", "kelda_amf0_write_any", "amf0 value is null. ret=-1"));
}

}  // namespace
