#include "rate_control/media/pixel_convert.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

int yuvPlanar = 0;

namespace {

// Scratch image of NV212SemiPlanar and YV122SemiPlanar, sized for yuvPlanar pixels.
uint8_t* yuvPlanarBuffer = nullptr;

// The hot loops run over blocks of a compile-time length, so the compiler vectorises them
// without a run-time trip count (GCC's -O2 cost model needs that), and once more over the
// rest with a run-time length.
constexpr int kBlock = 32;
using FullBlock = std::integral_constant<int, kBlock>;

template <class Step>
inline void InBlocks(int count, Step step) {
  int k = 0;
  for (; k + kBlock <= count; k += kBlock) step(k, FullBlock{});
  if (k < count) step(k, count - k);
}

// --- RGB to NV21 ---

// Components of a pixel, 0 to 255. Every sum below fits 16 bits (luma unsigned, chroma
// signed), so the arithmetic is written in 16 bits, eight or sixteen to a vector register.
struct Rgb {
  uint16_t r;
  uint16_t g;
  uint16_t b;
};

// A 4-byte pixel with red, green and blue at the given byte offsets.
template <int kR, int kG, int kB>
struct Packed8888 {
  static constexpr int kBytes = 4;
  static Rgb Read(const uint8_t* p) { return {p[kR], p[kG], p[kB]}; }
};

// A little-endian 16-bit pixel, red in bits 15-11, green in 10-5, blue in 4-0; each
// component widened to 8 bits by repeating its top bits.
struct Packed565 {
  static constexpr int kBytes = 2;
  static Rgb Read(const uint8_t* p) {
    const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    const uint16_t r = v >> 11;
    const uint16_t g = (v >> 5) & 0x3F;
    const uint16_t b = v & 0x1F;
    return {static_cast<uint16_t>((r << 3) | (r >> 2)), static_cast<uint16_t>((g << 2) | (g >> 4)),
            static_cast<uint16_t>((b << 3) | (b >> 2))};
  }
};

// 66R+129G+25B+128 is at most 56228: exact in unsigned 16 bits.
inline uint8_t LumaOf(Rgb p) {
  const uint16_t sum = static_cast<uint16_t>(66 * p.r + 129 * p.g + 25 * p.b + 128);
  return static_cast<uint8_t>((sum >> 8) + 16);
}
// A pixel's quarter share of its block's V and U, 4 to 60. The sums lie within
// [-28432, 28688], exact in signed 16 bits; >> rounds toward minus infinity.
inline int16_t VShareOf(Rgb p) {
  const int16_t sum = static_cast<int16_t>(112 * p.r - 94 * p.g - 18 * p.b + 128);
  return static_cast<int16_t>((sum >> 10) + 32);
}
inline int16_t UShareOf(Rgb p) {
  const int16_t sum = static_cast<int16_t>(112 * p.b - 74 * p.g - 38 * p.r + 128);
  return static_cast<int16_t>((sum >> 10) + 32);
}

// Converts `n` pixels (at most kBlock) of one row pair (kRows = 2) or of the single last
// row of an odd height (kRows = 1; `bottom` and `lumaBottom` are not used): their luma, and
// the V,U pairs of their blocks, which start at pixel 0. An odd `n` ends in a block one pixel
// wide. The shares are summed in small local arrays so that every loop is a plain
// unit-stride loop the compiler vectorises; each pixel is still read once.
template <class Pixel, int kRows, class Count>
__attribute__((noinline)) void ConvertStrip(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                  uint8_t* __restrict lumaTop, uint8_t* __restrict lumaBottom,
                  uint8_t* __restrict vu, Count n) {
  int16_t v[kBlock + 1];
  int16_t u[kBlock + 1];
  for (int x = 0; x < n; ++x) {
    const Rgb p = Pixel::Read(top + x * Pixel::kBytes);
    lumaTop[x] = LumaOf(p);
    v[x] = VShareOf(p);
    u[x] = UShareOf(p);
  }
  if constexpr (kRows == 2) {
    for (int x = 0; x < n; ++x) {
      const Rgb p = Pixel::Read(bottom + x * Pixel::kBytes);
      lumaBottom[x] = LumaOf(p);
      v[x] = static_cast<int16_t>(v[x] + VShareOf(p));
      u[x] = static_cast<int16_t>(u[x] + UShareOf(p));
    }
  }
  v[n] = 0;
  u[n] = 0;
  for (int j = 0; j < (n + 1) / 2; ++j) {
    vu[2 * j] = static_cast<uint8_t>(v[2 * j] + v[2 * j + 1]);
    vu[2 * j + 1] = static_cast<uint8_t>(u[2 * j] + u[2 * j + 1]);
  }
}

template <class Pixel, int kRows>
void ConvertRowPair(const uint8_t* top, uint8_t* lumaTop, uint8_t* vu, int width) {
  const uint8_t* bottom = top + (kRows - 1) * static_cast<ptrdiff_t>(width) * Pixel::kBytes;
  uint8_t* lumaBottom = lumaTop + (kRows - 1) * static_cast<ptrdiff_t>(width);
  InBlocks(width, [&](int x, auto n) {
    ConvertStrip<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes, lumaTop + x,
                               lumaBottom + x, vu + x, n);
  });
}

template <class Pixel>
void ConvertToNv21(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t w = width;
  const ptrdiff_t pairRow = 2 * ((w + 1) / 2);
  uint8_t* chroma = dst + w * height;
  int i = 0;
  for (; i + 1 < height; i += 2) {
    ConvertRowPair<Pixel, 2>(src + i * w * Pixel::kBytes, dst + i * w, chroma + (i / 2) * pairRow,
                             width);
  }
  if (i < height) {
    ConvertRowPair<Pixel, 1>(src + i * w * Pixel::kBytes, dst + i * w, chroma + (i / 2) * pairRow,
                             width);
  }
}

// --- 4:2:0 reorderings ---

template <class Count>
void Interleave(const uint8_t* __restrict first, const uint8_t* __restrict second,
                uint8_t* __restrict pairs, Count n) {
  for (int k = 0; k < n; ++k) {
    pairs[2 * k] = first[k];
    pairs[2 * k + 1] = second[k];
  }
}

template <class Count>
void Deinterleave(const uint8_t* __restrict pairs, uint8_t* __restrict first,
                  uint8_t* __restrict second, Count n) {
  for (int k = 0; k < n; ++k) {
    first[k] = pairs[2 * k];
    second[k] = pairs[2 * k + 1];
  }
}

void InterleavePlanes(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count) {
  InBlocks(count, [&](int k, auto n) { Interleave(first + k, second + k, pairs + 2 * k, n); });
}

void DeinterleavePairs(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
  InBlocks(count, [&](int k, auto n) { Deinterleave(pairs + 2 * k, first + k, second + k, n); });
}

// Luma bytes and chroma plane size of a 4:2:0 image; false when there is nothing to do.
bool PlaneSizes(int width, int height, size_t& luma, int& quarter) {
  if (width <= 0 || height <= 0) return false;
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels / 4 > INT_MAX) return false;
  luma = static_cast<size_t>(pixels);
  quarter = static_cast<int>(pixels / 4);
  return true;
}

// Makes sure the scratch buffer holds an image of width x height; false when it cannot.
bool EnsureScratch(int width, int height) {
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels == yuvPlanar && yuvPlanarBuffer != nullptr) return true;
  std::free(yuvPlanarBuffer);
  yuvPlanarBuffer = nullptr;
  yuvPlanar = 0;
  if (pixels > INT_MAX) return false;
  yuvPlanarBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(pixels / 2 * 3)));
  if (yuvPlanarBuffer == nullptr) return false;
  yuvPlanar = static_cast<int>(pixels);
  return true;
}

// --- Rotation ---

// Copies one element of kBytes bytes (a luma byte or a chroma pair).
template <int kBytes>
inline void CopyElement(const uint8_t* from, uint8_t* to) {
  std::memcpy(to, from, kBytes);
}

// Writes the transpose of a rows x cols matrix of kBytes-byte elements, whose element (r, c)
// lies at base + r * rowStep + c * colStep, to dst as cols rows of rows elements. Square
// tiles keep both the reads and the writes within a few cache lines.
template <int kBytes>
void Transpose(const uint8_t* base, ptrdiff_t rowStep, ptrdiff_t colStep, int rows, int cols,
               uint8_t* dst) {
  constexpr int kTile = 16;
  for (int c0 = 0; c0 < cols; c0 += kTile) {
    const int cEnd = c0 + kTile < cols ? c0 + kTile : cols;
    for (int r0 = 0; r0 < rows; r0 += kTile) {
      const int rEnd = r0 + kTile < rows ? r0 + kTile : rows;
      for (int c = c0; c < cEnd; ++c) {
        const uint8_t* from = base + c * colStep + r0 * rowStep;
        uint8_t* to = dst + (static_cast<ptrdiff_t>(c) * rows + r0) * kBytes;
        for (int r = r0; r < rEnd; ++r, from += rowStep, to += kBytes) {
          CopyElement<kBytes>(from, to);
        }
      }
    }
  }
}

}  // namespace

void Utility::ConvertABGR8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height) {
  ConvertToNv21<Packed8888<0, 1, 2>>(src, dst, width, height);
}

void Utility::ConvertARGB8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height) {
  ConvertToNv21<Packed8888<2, 1, 0>>(src, dst, width, height);
}

void Utility::ConvertRGBA8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width,
                                        int height) {
  ConvertToNv21<Packed8888<3, 2, 1>>(src, dst, width, height);
}

void Utility::ConvertRGB565ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertToNv21<Packed565>(src, dst, width, height);
}

void Utility::ConvertABGRPlaneToData(const uint8_t* src, uint8_t* dst, int width, int height,
                                     int pixelBytes, int rowPadding) {
  if (width <= 0 || height <= 0 || pixelBytes <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
  const ptrdiff_t srcStride = static_cast<ptrdiff_t>(rowBytes) + rowPadding;
  for (int i = 0; i < height; ++i, src += srcStride, dst += rowBytes) {
    std::memcpy(dst, src, rowBytes);
  }
}

void Utility::Nv212Planar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  std::memcpy(dst, src, luma);
  DeinterleavePairs(src + luma, dst + luma + quarter, dst + luma, quarter);
}

void Utility::YV122YuvPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  std::memcpy(dst, src, luma);
  std::memcpy(dst + luma, src + luma + quarter, quarter);
  std::memcpy(dst + luma + quarter, src + luma, quarter);
}

void Utility::NV212SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter) || !EnsureScratch(width, height)) return;
  Nv212Planar(src, yuvPlanarBuffer, width, height);
  Planar2SemiPlanar(yuvPlanarBuffer, dst, width, height);
}

void Utility::YV122SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter) || !EnsureScratch(width, height)) return;
  YV122YuvPlanar(src, yuvPlanarBuffer, width, height);
  Planar2SemiPlanar(yuvPlanarBuffer, dst, width, height);
}

void Utility::Planar2SemiPlanar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  std::memcpy(dst, src, luma);
  InterleavePlanes(src + luma, src + luma + quarter, dst + luma, quarter);
}

void Utility::SemiPlanar2Planar(const uint8_t* src, uint8_t* dst, int width, int height) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  std::memcpy(dst, src, luma);
  DeinterleavePairs(src + luma, dst + luma, dst + luma + quarter, quarter);
}

void Utility::SemiPlanarRotate90(const uint8_t* src, uint8_t* dst, int width, int height,
                                 CameraType type) {
  size_t luma;
  int quarter;
  if (!PlaneSizes(width, height, luma, quarter)) return;
  const ptrdiff_t w = width;
  const int chromaRows = height / 2;
  const uint8_t* chroma = src + luma;
  if (type == CAMERA_TYPE_CLOCKWISE) {
    // Each source column, bottom row first, becomes a destination row.
    Transpose<1>(src + (height - 1) * w, -w, 1, height, width, dst);
    Transpose<2>(chroma + (chromaRows - 1) * w, -w, 2, chromaRows, (width + 1) / 2, dst + luma);
  } else if (type == CAMERA_TYPE_COUNTER_CLOCKWISE) {
    // The rightmost column, top row first, becomes the first destination row.
    Transpose<1>(src + w - 1, w, -1, height, width, dst);
    Transpose<2>(chroma + w - 2, w, -2, chromaRows, (width - 1) / 2 + 1, dst + luma);
  }
}
