// SPDX-License-Identifier: BSD-3-Clause
// Decodes arbitrary bytes as a run of AMF0 values. Every value decoded must encode to
// exactly total_size() bytes, that encoding must decode and re-encode to the same bytes, a
// copy must encode the same, a buffer one byte short must fail cleanly, and the dump must
// work.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "rate_control/amf0/amf0_codec.h"
#include "rate_control/amf0/byte_stream.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Encodes `value` into exactly its total_size() bytes.
std::vector<char> Encode(KeldaAmf0Any* value) {
  std::vector<char> bytes(static_cast<size_t>(value->total_size()));
  ByteStream stream;
  Check(stream.initialize(bytes.data(), static_cast<int32_t>(bytes.size())) == 0);
  Check(kelda_amf0_write_any(&stream, value) == 0);
  Check(stream.pos() == value->total_size());
  return bytes;
}

void CheckShortBufferFails(KeldaAmf0Any* value, const std::vector<char>& encoded) {
  std::vector<char> shorter(encoded.size() - 1);
  ByteStream stream;
  if (!shorter.empty()) stream.initialize(shorter.data(), static_cast<int32_t>(shorter.size()));
  Check(value->write(&stream) == -1);
  Check(stream.pos() == 0 ||
        memcmp(shorter.data(), encoded.data(), static_cast<size_t>(stream.pos())) == 0);
}

void CheckRoundTrip(KeldaAmf0Any* value) {
  std::vector<char> encoded = Encode(value);
  ByteStream again;
  Check(again.initialize(encoded.data(), static_cast<int32_t>(encoded.size())) == 0);
  KeldaAmf0Any* decoded = nullptr;
  Check(kelda_amf0_read_any(&again, &decoded) == 0);
  std::unique_ptr<KeldaAmf0Any> owned(decoded);
  Check(again.empty());
  Check(Encode(decoded) == encoded);

  std::unique_ptr<KeldaAmf0Any> copy(value->copy());
  Check(Encode(copy.get()) == encoded);
  CheckShortBufferFails(value, encoded);

  int32_t size = -1;
  char* text = value->human_print(nullptr, &size);
  Check(text != nullptr && size > 0 && text[size] == '\0');
  delete[] text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > INT32_MAX) return 0;
  std::vector<char> input(data, data + size);
  ByteStream stream;
  Check(stream.initialize(input.data(), static_cast<int32_t>(size)) == 0);
  while (!stream.empty()) {
    KeldaAmf0Any* value = nullptr;
    if (kelda_amf0_read_any(&stream, &value) != 0) {
      Check(value == nullptr);
      break;
    }
    std::unique_ptr<KeldaAmf0Any> owned(value);
    CheckRoundTrip(value);
  }
  return 0;
}
