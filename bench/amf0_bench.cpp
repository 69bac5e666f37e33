// SPDX-License-Identifier: BSD-3-Clause
// Decoding and encoding a typical onMetaData ECMA array (20 properties) and decoding a
// strict array of 1000 numbers, with our codec and with librtmp's AMF functions, on the
// same bytes in the same run. Both sides are checked to agree on the bytes before timing.
#include <benchmark/benchmark.h>
#include <librtmp/amf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rate_control/amf0/amf0_codec.h"
#include "rate_control/amf0/byte_stream.h"

namespace {

// Writes AMF0 with the codec's free functions into a growing buffer.
class Writer {
 public:
  // The stream writes straight into mBytes' storage, so capacity must cover everything written:
  // the vector keeps this size until Finish. Resizing it earlier could move the storage and leave
  // the stream pointing at freed memory.
  explicit Writer(size_t capacity) : mBytes(capacity) {
    mStream.initialize(mBytes.data(), static_cast<int32_t>(mBytes.size()));
  }
  ByteStream* stream() { return &mStream; }
  void Named(const char* name) { kelda_amf0_write_utf8(&mStream, name); }
  // Cuts the buffer to what the stream has written and returns a copy of it. Call it last: the
  // stream still has its old bounds, which now reach past the vector's end.
  std::vector<char> Finish() {
    mBytes.resize(static_cast<size_t>(mStream.pos()));
    return mBytes;
  }

 private:
  std::vector<char> mBytes;
  ByteStream mStream;
};

// What an FLV muxer puts in onMetaData, count field included.
std::vector<char> MetadataBytes() {
  struct Number {
    const char* name;
    double value;
  };
  const Number numbers[] = {{"duration", 1834.56},   {"width", 1920},
                            {"height", 1080},        {"videodatarate", 4882.8},
                            {"framerate", 29.97},    {"videocodecid", 7},
                            {"audiodatarate", 125},  {"audiosamplerate", 44100},
                            {"audiosamplesize", 16}, {"audiocodecid", 10},
                            {"filesize", 1.2e9}};
  const char* strings[][2] = {{"major_brand", "isom"},
                              {"minor_version", "512"},
                              {"compatible_brands", "isomiso2avc1mp41"},
                              {"encoder", "Lavf59.27.100"}};
  const char* flags[] = {"stereo", "hasVideo", "hasAudio", "hasMetadata", "canSeekToEnd"};
  Writer writer(4096);
  ByteStream* stream = writer.stream();
  // An ECMA array is the marker 0x08, a four-byte count, then name and value pairs. The count must
  // match the tables above: 11 numbers + 4 strings + 5 flags = 20.
  stream->write_1bytes(0x08);
  stream->write_4bytes(20);
  for (const Number& n : numbers) {
    writer.Named(n.name);
    kelda_amf0_write_number(stream, n.value);
  }
  for (const auto& s : strings) {
    writer.Named(s[0]);
    kelda_amf0_write_string(stream, s[1]);
  }
  for (const char* flag : flags) {
    writer.Named(flag);
    kelda_amf0_write_boolean(stream, true);
  }
  // Ends the list of pairs. The AMF0 end marker is an empty name followed by the byte 0x09, so it
  // comes after the last pair and is not part of the count of 20.
  kelda_amf0_write_object_eof(stream, nullptr);
  return writer.Finish();
}

std::vector<char> StrictArrayBytes() {
  constexpr int kCount = 1000;
  // A number takes 9 bytes, one marker and an eight-byte double. The array header takes 5, so 5 +
  // 9000 = 9005 bytes are written into a buffer of 9016.
  Writer writer(16 + kCount * 9);
  writer.stream()->write_1bytes(0x0A);
  writer.stream()->write_4bytes(kCount);
  // Elements of a strict array have no names and no end marker follows them, so the count alone
  // tells a decoder where to stop. The values run from 0 to 39960 in steps of 40.
  for (int i = 0; i < kCount; ++i) kelda_amf0_write_number(writer.stream(), i * 40.0);
  return writer.Finish();
}

// Unlike assert, this check also works in builds with NDEBUG. A failure ends the whole process, so
// no later benchmark runs.
void Require(bool condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "amf0_bench: %s\n", what);
    abort();
  }
}

std::unique_ptr<KeldaAmf0Any> Decode(std::vector<char>& bytes) {
  ByteStream stream;
  stream.initialize(bytes.data(), static_cast<int32_t>(bytes.size()));
  KeldaAmf0Any* value = nullptr;
  // Success alone is not enough: the stream must also be used up, so bytes left after the value
  // count as a failure. The caller then owns the decoded tree through the unique_ptr.
  Require(kelda_amf0_read_any(&stream, &value) == 0 && stream.empty(), "decode failed");
  return std::unique_ptr<KeldaAmf0Any>(value);
}

struct LibrtmpValue {
  explicit LibrtmpValue(const std::vector<char>& bytes) {
    // FALSE says that no property name precedes the value. The result is the number of bytes used,
    // or -1 on error, so one comparison catches both a failure and leftover bytes. Decoded strings
    // point into the input instead of being copied, so the bytes must outlive this object.
    const int used = AMFProp_Decode(&prop, bytes.data(), static_cast<int>(bytes.size()), FALSE);
    Require(used == static_cast<int>(bytes.size()), "librtmp decode failed");
  }
  // Frees the nested properties. Don't copy a LibrtmpValue: both destructors would free the same
  // array.
  ~LibrtmpValue() { AMFProp_Reset(&prop); }
  AMFObjectProperty prop{};
};

void DecodeWithCodec(benchmark::State& state, std::vector<char> bytes) {
  // Checked once, outside the timed loop, where the results are not looked at. The temporary tree
  // is freed at the end of this statement.
  Require(Decode(bytes)->total_size() == static_cast<int32_t>(bytes.size()), "size mismatch");
  for (auto _ : state) {
    ByteStream stream;
    stream.initialize(bytes.data(), static_cast<int32_t>(bytes.size()));
    KeldaAmf0Any* value = nullptr;
    kelda_amf0_read_any(&stream, &value);
    benchmark::DoNotOptimize(value);
    // Freeing the tree is part of the measured time, as AMFProp_Reset is in the librtmp loop.
    delete value;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void DecodeWithLibrtmp(benchmark::State& state, const std::vector<char> bytes) {
  LibrtmpValue check(bytes);
  for (auto _ : state) {
    AMFObjectProperty prop;
    const int used = AMFProp_Decode(&prop, bytes.data(), static_cast<int>(bytes.size()), FALSE);
    benchmark::DoNotOptimize(used);
    benchmark::DoNotOptimize(prop);
    AMFProp_Reset(&prop);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Amf0DecodeMetadata(benchmark::State& state) { DecodeWithCodec(state, MetadataBytes()); }
void BM_LibrtmpDecodeMetadata(benchmark::State& state) {
  DecodeWithLibrtmp(state, MetadataBytes());
}
void BM_Amf0DecodeStrictArray(benchmark::State& state) {
  DecodeWithCodec(state, StrictArrayBytes());
}
void BM_LibrtmpDecodeStrictArray(benchmark::State& state) {
  DecodeWithLibrtmp(state, StrictArrayBytes());
}

void BM_Amf0EncodeMetadata(benchmark::State& state) {
  std::vector<char> bytes = MetadataBytes();
  std::unique_ptr<KeldaAmf0Any> value = Decode(bytes);
  // Exactly as large as the input, so the encoder has no spare room.
  std::vector<char> out(bytes.size());
  for (auto _ : state) {
    ByteStream stream;
    stream.initialize(out.data(), static_cast<int32_t>(out.size()));
    const int32_t ret = value->write(&stream);
    benchmark::DoNotOptimize(ret);
    // Makes the compiler assume that out is read here, so the writes into it can't be dropped.
    benchmark::ClobberMemory();
  }
  // Looks at the bytes left by the last pass; ret is only kept alive in the loop and not checked.
  Require(out == bytes, "encoding differs from the input");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_LibrtmpEncodeMetadata(benchmark::State& state) {
  const std::vector<char> bytes = MetadataBytes();
  LibrtmpValue value(bytes);
  // librtmp wants a little room beyond what it writes.
  std::vector<char> out(bytes.size() + 64);
  char* end = nullptr;
  for (auto _ : state) {
    // Returns the position after the last byte written, or null when the buffer is too small, so
    // the comparison of end after the loop also catches a failed encode.
    end = AMFProp_Encode(&value.prop, out.data(), out.data() + out.size());
    benchmark::DoNotOptimize(end);
    benchmark::ClobberMemory();
  }
  Require(end == out.data() + bytes.size() && std::equal(bytes.begin(), bytes.end(), out.begin()),
          "librtmp encoding differs from the input");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

}  // namespace

BENCHMARK(BM_Amf0DecodeMetadata);
BENCHMARK(BM_LibrtmpDecodeMetadata);
BENCHMARK(BM_Amf0EncodeMetadata);
BENCHMARK(BM_LibrtmpEncodeMetadata);
BENCHMARK(BM_Amf0DecodeStrictArray);
BENCHMARK(BM_LibrtmpDecodeStrictArray);

BENCHMARK_MAIN();
