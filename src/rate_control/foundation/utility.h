// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Stateless helpers: the millisecond clock, CRC-32 and the report token digest, number and
/// case conversion, a hex dump; the H.264 NAL locator and the audio and pixel helpers of the
/// media code are static members of the same class.
#ifndef RATE_CONTROL_FOUNDATION_UTILITY_H
#define RATE_CONTROL_FOUNDATION_UTILITY_H

#include <cstdint>
#include <sstream>
#include <string>

#include "rate_control/foundation/export.h"

/// The reflected CRC-32 register (polynomial 0xEDB88320) after `len` bytes of `data`, starting
/// from `crc`, with no initial or final inversion. `len` <= 0 returns `crc`.
RATE_CONTROL_API uint64_t CRC32(void* data, int len, uint64_t crc);
/// The standard CRC-32 of `text` in upper-case hex without leading zeros ("" gives "0").
RATE_CONTROL_API std::string HexCRC32(const std::string& text);

/// Static helpers: number texts, the clock, CRC-based tokens, NAL-unit search, audio
/// sample-format figures and pixel-layout conversion. Each group is defined beside the code it
/// serves: the general helpers in foundation/utility.cpp, the others where their group says.
class RATE_CONTROL_API Utility {
 public:
  /// Decimal text with default stream formatting; for int, long and uint64_t.
  template <typename T>
  static std::string ToString(T value) {
    std::ostringstream text;
    text << value;
    return text.str();
  }

  /// The token with its part before the first "_" replaced by the HexCRC32 of that part
  /// reversed: "abc_1" gives "D8AEF480_1".
  static std::string TokenTransition(const std::string& token);

  /// Milliseconds of the process-wide monotonic clock (the test clock when one is installed).
  static uint64_t GetTimestampMs();

  /// Hex dump of `len` bytes to stdout, `perLine` (>= 1) bytes a line. Returns 0.
  static int PrintMem(unsigned char* data, int len, int perLine);

  ///@{
  /// Byte-wise tolower/toupper in place.
  static void ToLower(std::string& s);
  static void ToUpper(std::string& s);
  ///@}

  /// H.264 NAL units (defined in utility/sps_pps.cpp)
  /// Finds the first NAL unit of nal_unit_type `type` behind a 3- or 4-byte start code in the
  /// AnnexB buffer `data` of `size` bytes and fills `nalu` (NaluUnit, rate_control/utility/
  /// sps_pps.h) with its type, its size up to the next start code (or the end) and a pointer
  /// to its header byte inside `data`. Returns 0, or -1 when there is none.
  static int GetNalu(int type, unsigned char* data, int size, struct NaluUnit* nalu);

  /// Audio sample formats (defined in media/audio_resamples.cpp)
  /// Bits per sample of a KDAVSampleFormat value (8, 16, 32 or 64); 0 for any other value.
  static int GetBitNumWithSampleFormat(int format);
  /// The MPEG-4 Audio sampling-frequency index of `rate` in Hz (96000 gives 0 ... 7350 gives
  /// 12); a rate outside that list gives 8, the index of 16000.
  static int GetNumFromSamplingRate(int rate);

  /// Pixel layouts (defined with the pixel conversions, media/pixel_convert.cpp)
  /// Rotation direction of SemiPlanarRotate90; other values rotate nothing.
  enum CameraType {
    CAMERA_TYPE_COUNTER_CLOCKWISE = 0,
    CAMERA_TYPE_CLOCKWISE = 1,
  };

  ///@{
  /// Packed RGB (no row padding) to NV21: W*H luma bytes, then ((H+1)/2) rows of ((W+1)/2)
  /// V,U pairs (odd sizes included). Y = ((66R+129G+25B+128)>>8)+16; each pixel adds a
  /// quarter share ((112R-94G-18B+128)>>10)+32 to V and ((112B-74G-38R+128)>>10)+32 to U of
  /// its 2x2 block. The byte orders in memory are ABGR8888: R,G,B,A; ARGB8888: B,G,R,A;
  /// RGBA8888: A,B,G,R; RGB565: 16-bit little-endian, red in bits 15-11, green 10-5, blue 4-0.
  /// The width W and height H are in pixels; nothing is written for a width or height <= 0.
  static void ConvertABGR8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height);
  static void ConvertARGB8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height);
  static void ConvertRGBA8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height);
  static void ConvertRGB565ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height);
  ///@}

  /// Copies `height` rows of width*pixelBytes bytes from rows that lie
  /// width*pixelBytes+rowPadding bytes apart in `src` to contiguous rows in `dst` (`width` in
  /// pixels, `pixelBytes` bytes per pixel, `rowPadding` in bytes).
  static void ConvertABGRPlaneToData(const uint8_t* src, uint8_t* dst, int width, int height,
                                     int pixelBytes, int rowPadding);

  /// 4:2:0 reorderings for even sizes in pixels (chroma planes of (W*H)/4 bytes). src and dst
  /// must be distinct, except for NV212SemiPlanar and YV122SemiPlanar, which go through a
  /// process-wide scratch buffer (see yuvPlanar) and so also work in place; those two must not
  /// run concurrently, and leave dst untouched if the scratch buffer cannot be allocated.
  static void Nv212Planar(const uint8_t* src, uint8_t* dst, int width, int height);  ///< NV21->I420
  static void NV212SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height);  ///< ->NV12
  static void YV122YuvPlanar(const uint8_t* src, uint8_t* dst, int width, int height);  ///< ->I420
  static void YV122SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height);  ///< ->NV12
  /// Planar to semi-planar with pairs in plane order (I420->NV12, YV12->NV21).
  static void Planar2SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height);
  /// Semi-planar to planar with planes in pair order (NV12->I420, NV21->YV12).
  static void SemiPlanar2Planar(const uint8_t* src, uint8_t* dst, int width, int height);

  /// Rotates a semi-planar image a quarter turn (clockwise for CAMERA_TYPE_CLOCKWISE); dst gets
  /// an image `height` wide and `width` tall with the same chroma pair order. The chroma is
  /// read as height/2 rows of `width` bytes, so only even sizes give a meaningful one. Other
  /// types, or a width or height <= 0, write nothing. src and dst must be distinct.
  static void SemiPlanarRotate90(const uint8_t* src, uint8_t* dst, int width, int height,
                                 CameraType type);
};

#endif  // RATE_CONTROL_FOUNDATION_UTILITY_H
