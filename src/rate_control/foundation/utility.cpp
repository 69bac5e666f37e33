// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/utility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "rate_control/foundation/clock.h"

namespace {

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight steps, one per bit of the byte. For n = 128 the first seven only shift, down to 1; the
    // eighth finds the low bit set and gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

// The returned register can go in as `crc` for the next block, so data may be fed in pieces.
uint64_t CRC32(void* data, int len, uint64_t crc) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (int i = 0; i < len; ++i) crc = (crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF];
  return crc;
}

std::string HexCRC32(const std::string& text) {
  const uint64_t crc =
      CRC32(const_cast<char*>(text.data()), static_cast<int>(text.size()), 0xFFFFFFFFu) ^
      0xFFFFFFFFu;
  char hex[20];
  snprintf(hex, sizeof(hex), "%llX", static_cast<unsigned long long>(crc));
  return hex;
}

std::string Utility::TokenTransition(const std::string& token) {
  const size_t firstSeparator = token.find('_');
  // With no "_" the position is npos, so the whole token is taken and nothing is appended later. A
  // leading "_" leaves an empty head: "_7" gives "0_7".
  std::string head = token.substr(0, firstSeparator);
  std::reverse(head.begin(), head.end());
  std::string result = HexCRC32(head);
  if (firstSeparator != std::string::npos) result += token.substr(firstSeparator);
  return result;
}

uint64_t Utility::GetTimestampMs() { return kelda::ClockNowMs(); }

int Utility::PrintMem(unsigned char* data, int len, int perLine) {
  // The first byte is printed sign-extended: 0x80 shows as ffffff80, 0x7F as 7f. With `len` <= 0
  // `data` is not read.
  printf("PrintMem: %x \n", static_cast<unsigned>(static_cast<int>(static_cast<signed char>(
                                len > 0 ? data[0] : 0))));
  for (int i = 0; i < len; ++i) {
    printf("%02x ", data[i]);
    if (perLine > 0 && (i + 1) % perLine == 0) printf("\n");
  }
  printf("\n");
  return 0;
}

void Utility::ToLower(std::string& s) {
  // The cast matters where char is signed: tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
}

void Utility::ToUpper(std::string& s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
}
