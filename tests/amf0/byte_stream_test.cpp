// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/amf0/byte_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rate_control/amf0/bit_stream.h"
#include "support/log_capture.h"

namespace {

// Keeps the bytes and the stream over them together, because the stream points into the vector
// instead of copying it.
struct StreamOver {
  explicit StreamOver(std::vector<uint8_t> content) : bytes(std::move(content)) {
    stream.initialize(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  }
  std::vector<uint8_t> bytes;
  ByteStream stream;
};

struct ReadCase {
  std::vector<uint8_t> bytes;
  // Wide enough for each tested width, so a missing or unwanted sign extension shows up as a
  // different number.
  int64_t expected;
};

TEST(ByteStreamTest, ReadsBigEndianIntegersOfEveryWidth) {
  const ReadCase oneByte[] = {{{0x7F}, 127}, {{0xFF}, -1}};
  const ReadCase twoBytes[] = {{{0xFF, 0xFE}, -2}, {{0x12, 0x34}, 0x1234}};
  // Three-byte reads are unsigned, unlike the other widths: FF FF FF gives 16777215, whereas FF as
  // a single byte gives -1.
  const ReadCase threeBytes[] = {{{0xFF, 0xFF, 0xFF}, 16777215}, {{0x01, 0x02, 0x03}, 0x010203}};
  const ReadCase fourBytes[] = {{{0x80, 0, 0, 0}, INT32_MIN},
                                {{0x01, 0x02, 0x03, 0x04}, 0x01020304}};
  const ReadCase eightBytes[] = {{{1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
                                 {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -2}};
  for (const ReadCase& c : oneByte) EXPECT_EQ(StreamOver(c.bytes).stream.read_1bytes(), c.expected);
  for (const ReadCase& c : twoBytes)
    EXPECT_EQ(StreamOver(c.bytes).stream.read_2bytes(), c.expected);
  for (const ReadCase& c : threeBytes)
    EXPECT_EQ(StreamOver(c.bytes).stream.read_3bytes(), c.expected);
  for (const ReadCase& c : fourBytes)
    EXPECT_EQ(StreamOver(c.bytes).stream.read_4bytes(), c.expected);
  for (const ReadCase& c : eightBytes)
    EXPECT_EQ(StreamOver(c.bytes).stream.read_8bytes(), c.expected);
}

TEST(ByteStreamTest, WritesBigEndianAndReadsBackInOneBuffer) {
  // The writes below add up to 1 + 2 + 3 + 4 + 8 + 3 + 1 = 22 bytes and fill the buffer exactly.
  // The 0xEE filling makes a skipped byte visible.
  StreamOver s(std::vector<uint8_t>(22, 0xEE));
  s.stream.write_1bytes(-1);
  s.stream.write_2bytes(0x0102);
  // Only the low 24 bits fit: 0x12 is dropped and 34 56 78 is written.
  s.stream.write_3bytes(0x12345678);
  s.stream.write_4bytes(-2);
  s.stream.write_8bytes(0x0102030405060708);
  // Built with an explicit length so that the zero byte is part of the string and has to be
  // written and read back too.
  s.stream.write_string(std::string("a\0b", 3));
  s.stream.write_bytes("z", 1);
  EXPECT_EQ(s.stream.pos(), 22);
  EXPECT_EQ(s.bytes,
            (std::vector<uint8_t>{0xFF, 0x01, 0x02, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2,
                                  3,    4,    5,    6,    7,    8,    'a',  0,    'b',  'z'}));

  // A second stream over the same bytes starts at 0, while the cursor of the writing one is
  // already at the end.
  ByteStream reader;
  ASSERT_EQ(reader.initialize(reinterpret_cast<char*>(s.bytes.data()), 22), 0);
  EXPECT_EQ(reader.read_1bytes(), -1);
  EXPECT_EQ(reader.read_2bytes(), 0x0102);
  EXPECT_EQ(reader.read_3bytes(), 0x345678);
  EXPECT_EQ(reader.read_4bytes(), -2);
  EXPECT_EQ(reader.read_8bytes(), 0x0102030405060708);
  EXPECT_EQ(reader.read_string(3), std::string("a\0b", 3));
  char last = 0;
  reader.read_bytes(&last, 1);
  EXPECT_EQ(last, 'z');
  EXPECT_TRUE(reader.empty());
}

TEST(ByteStreamTest, CursorQueriesFollowReadsAndSkips) {
  StreamOver s({1, 2, 3, 4, 5});
  EXPECT_EQ(s.stream.size(), 5);
  EXPECT_EQ(s.stream.data(), reinterpret_cast<char*>(s.bytes.data()));
  EXPECT_TRUE(s.stream.require(5));
  EXPECT_FALSE(s.stream.require(6));
  for (int i = 0; i < 5; ++i) s.stream.read_1bytes();
  EXPECT_TRUE(s.stream.empty());
  EXPECT_EQ(s.stream.pos(), 5);
  EXPECT_FALSE(s.stream.require(1));
  // Asking for zero bytes succeeds even at the very end.
  EXPECT_TRUE(s.stream.require(0));
  // A negative skip moves back: from 5 to 2, which leaves three bytes, and the next one read has
  // the value 3.
  s.stream.skip(-3);
  EXPECT_TRUE(s.stream.require(3));
  EXPECT_FALSE(s.stream.require(4));
  EXPECT_FALSE(s.stream.empty());
  EXPECT_EQ(s.stream.read_1bytes(), 3);
}

// A stream without a buffer answers its queries as an empty one, so code that asks require() first
// fails in the normal way instead of using a null pointer.
TEST(ByteStreamTest, DefaultStreamIsEmptyAndRequiresNothing) {
  ByteStream stream;
  EXPECT_TRUE(stream.empty());
  EXPECT_FALSE(stream.require(1));
  EXPECT_EQ(stream.data(), nullptr);
  EXPECT_EQ(stream.size(), 0);
  EXPECT_EQ(stream.pos(), 0);
}

TEST(ByteStreamTest, InitializeRefusesBadArgumentsAndKeepsTheEarlierBuffer) {
  rc_test::LogCapture log;
  char first[4] = {9, 8, 7, 6};
  char second[2] = {1, 2};
  ByteStream stream;
  ASSERT_EQ(stream.initialize(first, 4), 0);
  // Moves the cursor to 1, so the checks below can tell an untouched stream from one that was
  // reset.
  stream.read_1bytes();
  EXPECT_EQ(stream.initialize(nullptr, 10), -1);
  EXPECT_EQ(stream.initialize(second, 0), -1);
  EXPECT_EQ(stream.initialize(second, -1), -1);
  EXPECT_EQ(stream.data(), first);
  EXPECT_EQ(stream.pos(), 1);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"init stream ok, size=4",
                                      "stream param bytes must not be NULL. ret=-1",
                                      "stream param size must be positive. ret=-1",
                                      "stream param size must be positive. ret=-1"}));
  EXPECT_TRUE(log.Contains("[ERROR]", "ByteStream::initialize",
                           "stream param bytes must not be NULL. ret=-1"));

  // A successful call replaces the buffer and restarts at 0. The earlier position is not carried
  // over.
  ASSERT_EQ(stream.initialize(second, 2), 0);
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_EQ(stream.read_2bytes(), 0x0102);
}

TEST(ByteStreamTest, HostIsLittleEndian) {
  // This holds only on a little-endian host, and the repeated call has to give the same answer as
  // the first.
  EXPECT_TRUE(is_little_endian());
  EXPECT_TRUE(is_little_endian());
}

TEST(BitStreamTest, HandsOutBitsMostSignificantFirst) {
  // A0 is 1010 0000 and 01 is 0000 0001, so the order within each byte and the order of the bytes
  // can both be seen in the result.
  StreamOver s({0xA0, 0x01});
  BitStream bits;
  EXPECT_TRUE(bits.empty());
  ASSERT_EQ(bits.initialize(&s.stream), 0);
  std::string seen;
  while (!bits.empty()) seen += static_cast<char>('0' + bits.read_bit());
  // The byte stream reaches its end as soon as the second byte is fetched, yet the bit reader must
  // not count as empty until the last of its 16 bits has been handed out.
  EXPECT_EQ(seen, "1010000000000001");
  EXPECT_EQ(s.stream.pos(), 2);
}

}  // namespace
