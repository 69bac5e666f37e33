// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "rate_control/amf0/amf0_codec.h"
#include "rate_control/amf0/byte_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Value = std::unique_ptr<KeldaAmf0Any>;

// Doubles whose bits a trip through a floating-point register may change: NaNs, the negative
// zero, subnormals and the extremes.
const uint64_t kNumberBits[] = {
    0x7FF0000000000001,  // signalling NaN
    0xFFF4000000000000,  // negative signalling NaN with a payload
    0x7FF8000000000001,  // quiet NaN with a payload
    0x8000000000000000,  // -0
    0x0000000000000001,  // smallest subnormal
    0x800FFFFFFFFFFFFF,  // largest negative subnormal
    0x7FEFFFFFFFFFFFFF,  // largest finite
    0xFFF0000000000000,  // -infinity
    0x3FF0000000000001,  // 1 + one ulp
};

Bytes NumberWire(uint64_t bits) {
  Bytes wire = {0x00};
  for (int shift = 56; shift >= 0; shift -= 8) wire.push_back(static_cast<uint8_t>(bits >> shift));
  return wire;
}

Bytes Encode(KeldaAmf0Any* value) {
  Bytes bytes(static_cast<size_t>(value->total_size()));
  ByteStream stream;
  stream.initialize(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(kelda_amf0_write_any(&stream, value), 0);
  return bytes;
}

Value Decode(Bytes wire) {
  ByteStream stream;
  stream.initialize(reinterpret_cast<char*>(wire.data()), static_cast<int32_t>(wire.size()));
  KeldaAmf0Any* value = nullptr;
  EXPECT_EQ(kelda_amf0_read_any(&stream, &value), 0);
  return Value(value);
}

// A relay that decodes metadata and encodes it again sends every number's 8 bytes as they came,
// whether it writes the value itself, a copy, or the container that holds it.
TEST(Amf0NumberBitsTest, DecodeAndEncodeKeepEveryBitOfANumber) {
  for (const uint64_t bits : kNumberBits) {
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    const Bytes wire = NumberWire(bits);

    Bytes raw = wire;
    ByteStream in;
    in.initialize(reinterpret_cast<char*>(raw.data()), static_cast<int32_t>(raw.size()));
    double number = 0;
    ASSERT_EQ(kelda_amf0_read_number(&in, number), 0);
    Bytes written(wire.size());
    ByteStream out;
    out.initialize(reinterpret_cast<char*>(written.data()), static_cast<int32_t>(written.size()));
    ASSERT_EQ(kelda_amf0_write_number(&out, number), 0);
    EXPECT_EQ(written, wire);

    Value value = Decode(wire);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Encode(value.get()), wire);
    Value copied(value->copy());
    EXPECT_EQ(Encode(copied.get()), wire);

    Bytes inArray = {0x0A, 0, 0, 0, 1};
    inArray.insert(inArray.end(), wire.begin(), wire.end());
    Value array = Decode(inArray);
    ASSERT_NE(array, nullptr);
    Value arrayCopy(array->copy());
    EXPECT_EQ(Encode(arrayCopy.get()), inArray);
  }
}

// The bits a double has after a return by value: 32-bit x86 returns it in an x87 register, and
// loading a signalling NaN there makes it quiet (the payload stays).
uint64_t ReturnedBits(uint64_t bits) {
  constexpr uint64_t kExponent = 0x7FF0000000000000;
  constexpr uint64_t kQuiet = 0x0008000000000000;
  const bool signalling = (bits & kExponent) == kExponent &&
                          (bits & ~kExponent & ~(uint64_t{1} << 63)) != 0 && (bits & kQuiet) == 0;
#if defined(__i386__)
  return signalling ? bits | kQuiet : bits;
#else
  (void)signalling;
  return bits;
#endif
}

// What the host reads back by value is the number it was sent, with the one change that the
// 32-bit calling convention makes.
TEST(Amf0NumberBitsTest, TheHostReadsTheNumberItWasSent) {
  for (const uint64_t bits : kNumberBits) {
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    Value value = Decode(NumberWire(bits));
    ASSERT_NE(value, nullptr);
    const double number = value->to_number();
    uint64_t got = 0;
    memcpy(&got, &number, sizeof(got));
    EXPECT_EQ(got, ReturnedBits(bits));
  }
}

}  // namespace
