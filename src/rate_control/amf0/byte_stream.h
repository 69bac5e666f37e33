// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Big-endian reader and writer over a caller-owned byte buffer.
///
/// A ByteStream is a cursor over a buffer it never owns and never allocates. Reads and writes
/// do not check bounds: test require(n) before consuming or producing n bytes. The AMF0 codec
/// and the FLV demuxer read through it; hosts may use it directly. One thread at a time.
///
/// The operations are virtual but final: they keep their places in the class's virtual
/// table, while every call compiles to a few inlined instructions (decoding makes millions
/// of them). A class derived from ByteStream may add operations, not replace these.
#ifndef RATE_CONTROL_AMF0_BYTE_STREAM_H
#define RATE_CONTROL_AMF0_BYTE_STREAM_H

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "rate_control/foundation/export.h"

/// A big-endian cursor over a caller-owned buffer; test require(n) before each access.
class RATE_CONTROL_API ByteStream {
 public:
  /// A stream with no buffer: empty() is true and require(n) is false for every n > 0.
  ByteStream() = default;
  /// Releases nothing; the buffer stays the caller's.
  virtual ~ByteStream();

  /// Points the stream at `size` bytes of `bytes` with the cursor at the start. The buffer
  /// must outlive every later use. Returns 0, or -1 (stream unchanged) when `bytes` is null
  /// or `size` is not positive. A stream may be initialised again at any time.
  virtual int32_t initialize(char* bytes, int32_t size) final;

  /// The buffer's first byte (null before a successful initialize).
  virtual char* data() final { return mBytes; }
  /// The buffer's size in bytes.
  virtual int32_t size() final { return mSize; }
  /// The cursor's offset from the buffer's start (skip may move it outside the buffer).
  virtual int32_t pos() final { return static_cast<int32_t>(mPos - mBytes); }
  /// True when there is no buffer or the cursor is at or past its end.
  virtual bool empty() final { return mBytes == nullptr || mPos >= mBytes + mSize; }
  /// True when at least `required_size` bytes are left from the cursor to the end (always
  /// true for 0 or less while the cursor is inside the buffer). Consumes nothing.
  virtual bool require(int32_t required_size) final {
    return static_cast<int64_t>(required_size) <= static_cast<int64_t>(mSize) - pos();
  }
  /// Moves the cursor by `size` bytes, backwards when negative; nothing is checked.
  virtual void skip(int32_t size) final { mPos += size; }

  ///@{
  /// Reads one big-endian integer of that width and advances past it. read_3bytes is
  /// zero-extended (0 .. 0xFFFFFF); the others are two's-complement values of their width.
  virtual int8_t read_1bytes() final { return static_cast<int8_t>(*mPos++); }
  virtual int16_t read_2bytes() final { return static_cast<int16_t>(ReadBigEndian<2>()); }
  virtual int32_t read_3bytes() final { return static_cast<int32_t>(ReadBigEndian<3>()); }
  virtual int32_t read_4bytes() final { return static_cast<int32_t>(ReadBigEndian<4>()); }
  virtual int64_t read_8bytes() final { return static_cast<int64_t>(ReadBigEndian<8>()); }
  ///@}
  /// Returns the next `len` bytes (zero bytes included) as a string and advances past them.
  virtual std::string read_string(int32_t len) final {
    std::string value(mPos, static_cast<size_t>(len));
    mPos += len;
    return value;
  }
  /// Copies the next `size` bytes into `data` and advances past them.
  virtual void read_bytes(char* data, int32_t size) final {
    memcpy(data, mPos, static_cast<size_t>(size));
    mPos += size;
  }

  ///@{
  /// Writes `value` big-endian in that width and advances past it (write_3bytes drops bits
  /// 31..24).
  virtual void write_1bytes(int8_t value) final { *mPos++ = static_cast<char>(value); }
  virtual void write_2bytes(int16_t value) final {
    WriteBigEndian<2>(static_cast<uint16_t>(value));
  }
  virtual void write_4bytes(int32_t value) final {
    WriteBigEndian<4>(static_cast<uint32_t>(value));
  }
  virtual void write_3bytes(int32_t value) final {
    WriteBigEndian<3>(static_cast<uint32_t>(value));
  }
  virtual void write_8bytes(int64_t value) final {
    WriteBigEndian<8>(static_cast<uint64_t>(value));
  }
  ///@}
  /// Writes the string's bytes, with no length prefix and no terminator.
  virtual void write_string(std::string value) final {
    write_bytes(value.data(), static_cast<int32_t>(value.size()));
  }
  /// Copies `size` bytes from `data` and advances past them.
  virtual void write_bytes(const char* data, int32_t size) final {
    memcpy(mPos, data, static_cast<size_t>(size));
    mPos += size;
  }

 private:
  /// The unsigned integer of 2, 4 or 8 bytes.
  template <int Width>
  using Word = std::conditional_t<Width == 2, uint16_t,
                                  std::conditional_t<Width == 4, uint32_t, uint64_t>>;

  /// The next `Width` bytes as an unsigned big-endian number; the cursor moves past them.
  template <int Width>
  uint64_t ReadBigEndian() {
    uint64_t value = 0;
    if constexpr (Width == 3) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(mPos);
      value = (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
    } else {
      Word<Width> wire;
      memcpy(&wire, mPos, Width);
      value = ToBigEndian(wire);
    }
    mPos += Width;
    return value;
  }
  /// The low `Width` bytes of `value`, most significant first; the cursor moves past them.
  template <int Width>
  void WriteBigEndian(uint64_t value) {
    if constexpr (Width == 3) {
      mPos[0] = static_cast<char>(value >> 16);
      mPos[1] = static_cast<char>(value >> 8);
      mPos[2] = static_cast<char>(value);
    } else {
      const Word<Width> wire = ToBigEndian(static_cast<Word<Width>>(value));
      memcpy(mPos, &wire, Width);
    }
    mPos += Width;
  }
  // Host order to big-endian and back (one and the same swap).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  template <typename Unsigned>
  static Unsigned ToBigEndian(Unsigned value) {
    return value;
  }
#else
  static uint16_t ToBigEndian(uint16_t value) { return __builtin_bswap16(value); }
  static uint32_t ToBigEndian(uint32_t value) { return __builtin_bswap32(value); }
  static uint64_t ToBigEndian(uint64_t value) { return __builtin_bswap64(value); }
#endif

  char* mPos = nullptr;    ///< next byte to read or write
  char* mBytes = nullptr;  ///< the caller's buffer
  int32_t mSize = 0;
};

/// True when the host stores integers little-endian (probed once per process).
RATE_CONTROL_API bool is_little_endian();

#endif  // RATE_CONTROL_AMF0_BYTE_STREAM_H
