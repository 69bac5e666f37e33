// Stateless helpers: the millisecond clock, CRC-32 and the report token digest, number and
// case conversion, a hex dump; the H.264 NAL locator and the audio and pixel helpers of the
// media code are static members of the same class.
#ifndef RATE_CONTROL_FOUNDATION_UTILITY_H
#define RATE_CONTROL_FOUNDATION_UTILITY_H

#include <cstdint>
#include <sstream>
#include <string>

// The reflected CRC-32 register (polynomial 0xEDB88320) after `len` bytes of `data`, starting
// from `crc`, with no initial or final inversion. `len` <= 0 returns `crc`.
uint64_t CRC32(void* data, int len, uint64_t crc);
// The standard CRC-32 of `text` in upper-case hex without leading zeros ("" gives "0").
std::string HexCRC32(const std::string& text);

class Utility {
 public:
  // Decimal text with default stream formatting; for int, long and uint64_t.
  template <typename T>
  static std::string ToString(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }

  // The token with its part before the first "_" replaced by the HexCRC32 of that part
  // reversed: "abc_1" gives "D8AEF480_1".
  static std::string TokenTransition(const std::string& token);

  // Milliseconds of the process-wide monotonic clock (the test clock when one is installed).
  static uint64_t GetTimestampMs();

  // Hex dump of `len` bytes to stdout, `perLine` (>= 1) bytes a line. Returns 0.
  static int PrintMem(unsigned char* data, int len, int perLine);

  // Byte-wise tolower/toupper in place.
  static void ToLower(std::string& s);
  static void ToUpper(std::string& s);

  // --- H.264 NAL units ---
  // Finds the first NAL unit of nal_unit_type `type` behind a 3- or 4-byte start code in the
  // AnnexB buffer `data` of `size` bytes and fills `nalu` (NaluUnit, rate_control/utility/
  // sps_pps.h) with its type, its size up to the next start code (or the end) and a pointer
  // to its header byte inside `data`. Returns 0, or -1 when there is none.
  static int GetNalu(int type, unsigned char* data, int size, struct NaluUnit* nalu);

  // --- Audio sample formats ---

  // --- Pixel layouts ---
};

#endif  // RATE_CONTROL_FOUNDATION_UTILITY_H
