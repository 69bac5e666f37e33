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

// The hot loops use the compiler's generic vector types: lowered to SSE2 on baseline x86-64
// (to AVX or NEON where the target has them), integer-only and without intrinsics. For these
// layouts they are several times faster than what the auto-vectoriser makes of the
// byte-interleaved loops.
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef int16_t I16x8 __attribute__((vector_size(16)));
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

template <class Vector>
inline Vector Load(const uint8_t* src) {
  Vector vector;
  std::memcpy(&vector, src, sizeof(vector));
  return vector;
}

template <class Vector>
inline void Store(uint8_t* dst, Vector vector) {
  std::memcpy(dst, &vector, sizeof(vector));
}

// Bytes 0, 2, 4, ... and 1, 3, 5, ... of `a` followed by `b`.
inline U8x16 EvenBytes(U8x16 a, U8x16 b) {
  return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}
inline U8x16 OddBytes(U8x16 a, U8x16 b) {
  return __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
}

// --- RGB to NV21 ---

// Components of a pixel, 0 to 255. Every sum below fits 16 bits (luma unsigned, chroma
// signed), which the vector kernel relies on.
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

// The pixels of one block (`cols` = 1 or 2 columns of a row pair, or of the single last row
// when kRows = 1) and the block's V,U pair, pixel by pixel.
template <class Pixel, int kRows>
void ConvertBlock(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop, uint8_t* lumaBottom,
                  uint8_t* vu, int cols) {
  const uint8_t* rows[2] = {top, bottom};
  uint8_t* lumaRows[2] = {lumaTop, lumaBottom};
  int v = 0;
  int u = 0;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const Rgb p = Pixel::Read(rows[r] + c * Pixel::kBytes);
      lumaRows[r][c] = LumaOf(p);
      v += VShareOf(p);
      u += UShareOf(p);
    }
  }
  vu[0] = static_cast<uint8_t>(v);
  vu[1] = static_cast<uint8_t>(u);
}

// --- RGB to NV21, 16 pixels at a time ---
//
// The full-width part of every row pair is done in 16-bit lanes, eight pixels a vector. The
// lanes wrap like the scalar casts above, so the results are the same bit for bit.

struct RgbLanes {
  U16x8 r;
  U16x8 g;
  U16x8 b;
};

// Pixel layouts with a vector reader. Words are read in memory order, so only little-endian
// targets have them; the others convert pixel by pixel.
template <class Pixel>
struct VectorPixels {
  static constexpr bool kAvailable = false;
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__

template <int kR, int kG, int kB>
struct VectorPixels<Packed8888<kR, kG, kB>> {
  static constexpr bool kAvailable = true;
  // Eight 4-byte pixels: the words (byte 0, byte 1) and (byte 2, byte 3) of each.
  static RgbLanes Read(const uint8_t* src) {
    const U16x8 a = Load<U16x8>(src);
    const U16x8 b = Load<U16x8>(src + 16);
    const U16x8 first = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    const U16x8 second = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
    return {Byte<kR>(first, second), Byte<kG>(first, second), Byte<kB>(first, second)};
  }
  template <int kOffset>
  static U16x8 Byte(U16x8 first, U16x8 second) {
    const U16x8 word = kOffset < 2 ? first : second;
    return kOffset % 2 == 0 ? word & 0xFF : word >> 8;
  }
};

template <>
struct VectorPixels<Packed565> {
  static constexpr bool kAvailable = true;
  static RgbLanes Read(const uint8_t* src) {
    const U16x8 v = Load<U16x8>(src);
    const U16x8 r = v >> 11;
    const U16x8 g = (v >> 5) & 0x3F;
    const U16x8 b = v & 0x1F;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
};

#endif

constexpr int kVectorPixels = 16;

// The nine weights, one vector each.
struct Weights {
  U16x8 yr, yg, yb, vr, vg, vb, ur, ug, ub;
};

// Read through a volatile table once per row, so the compiler multiplies (one instruction a
// vector) instead of expanding each constant into shifts and adds, which is slower here.
Weights LoadWeights() {
  static const volatile int16_t kTable[9] = {66, 129, 25, 112, -94, -18, -38, -74, 112};
  U16x8 w[9];
  for (int k = 0; k < 9; ++k) {
    const uint16_t value = static_cast<uint16_t>(kTable[k]);
    w[k] = U16x8{value, value, value, value, value, value, value, value};
  }
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
}

// Luma of eight pixels into `luma`; their V and U shares without the offset of 32.
template <class Pixel>
inline void ConvertEight(const uint8_t* src, const Weights& w, U16x8& luma, I16x8& v, I16x8& u) {
  const RgbLanes p = VectorPixels<Pixel>::Read(src);
  luma = ((w.yr * p.r + w.yg * p.g + w.yb * p.b + 128) >> 8) + 16;
  v = reinterpret_cast<I16x8>(w.vr * p.r + w.vg * p.g + w.vb * p.b + 128) >> 10;
  u = reinterpret_cast<I16x8>(w.ur * p.r + w.ug * p.g + w.ub * p.b + 128) >> 10;
}

// The V,U pairs of the four blocks of eight pixel columns: adjacent lanes summed, then V
// and U interleaved.
inline U16x8 PairsOf(I16x8 v, I16x8 u) {
  const U32x4 v32 = reinterpret_cast<U32x4>(v);
  const U32x4 u32 = reinterpret_cast<U32x4>(u);
  return reinterpret_cast<U16x8>(((v32 + (v32 >> 16)) & 0xFFFF) | ((u32 + (u32 >> 16)) << 16));
}

// The low byte of each 16-bit lane of `a`, then of `b` (little-endian).
inline U8x16 LowBytes(U16x8 a, U16x8 b) {
  return EvenBytes(reinterpret_cast<U8x16>(a), reinterpret_cast<U8x16>(b));
}

// 16 pixels of a row pair (kRows = 2) or of the single last row (kRows = 1).
template <class Pixel, int kRows>
void ConvertSixteen(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop,
                    uint8_t* lumaBottom, uint8_t* vu, const Weights& w) {
  constexpr int kHalf = 8 * Pixel::kBytes;
  U16x8 luma[2];
  I16x8 v[2], u[2];
  for (int half = 0; half < 2; ++half) {
    ConvertEight<Pixel>(top + half * kHalf, w, luma[half], v[half], u[half]);
  }
  Store(lumaTop, LowBytes(luma[0], luma[1]));
  if constexpr (kRows == 2) {
    for (int half = 0; half < 2; ++half) {
      I16x8 v2, u2;
      ConvertEight<Pixel>(bottom + half * kHalf, w, luma[half], v2, u2);
      v[half] += v2;
      u[half] += u2;
    }
    Store(lumaBottom, LowBytes(luma[0], luma[1]));
  }
  // Each share's offset of 32, once per pixel of a block; the bytes wrap as the sums do.
  constexpr uint8_t kOffsets = 2 * kRows * 32;
  Store(vu, LowBytes(PairsOf(v[0], u[0]), PairsOf(v[1], u[1])) + kOffsets);
}

template <class Pixel, int kRows>
void ConvertRowPair(const uint8_t* top, uint8_t* lumaTop, uint8_t* vu, int width) {
  const uint8_t* bottom = top + (kRows - 1) * static_cast<ptrdiff_t>(width) * Pixel::kBytes;
  uint8_t* lumaBottom = lumaTop + (kRows - 1) * static_cast<ptrdiff_t>(width);
  int done = 0;
  if constexpr (VectorPixels<Pixel>::kAvailable) {
    const Weights weights = LoadWeights();
    for (; done + kVectorPixels <= width; done += kVectorPixels) {
      const int x = done;
      ConvertSixteen<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes, lumaTop + x,
                                   lumaBottom + x, vu + x, weights);
    }
  }
  for (int x = done; x < width; x += 2) {
    ConvertBlock<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes, lumaTop + x,
                               lumaBottom + x, vu + x, width - x < 2 ? 1 : 2);
  }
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

// Sixteen pairs at a time in vector registers, then the rest one by one.
void InterleavePlanes(const uint8_t* first, const uint8_t* second, uint8_t* pairs, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const U8x16 a = Load<U8x16>(first + k);
    const U8x16 b = Load<U8x16>(second + k);
    Store(pairs + 2 * k,
          __builtin_shufflevector(a, b, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
    Store(pairs + 2 * k + 16, __builtin_shufflevector(a, b, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                      13, 29, 14, 30, 15, 31));
  }
  for (; k < count; ++k) {
    pairs[2 * k] = first[k];
    pairs[2 * k + 1] = second[k];
  }
}

void DeinterleavePairs(const uint8_t* pairs, uint8_t* first, uint8_t* second, int count) {
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    const U8x16 a = Load<U8x16>(pairs + 2 * k);
    const U8x16 b = Load<U8x16>(pairs + 2 * k + 16);
    Store(first + k, EvenBytes(a, b));
    Store(second + k, OddBytes(a, b));
  }
  for (; k < count; ++k) {
    first[k] = pairs[2 * k];
    second[k] = pairs[2 * k + 1];
  }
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
//
// A rotation is a transpose whose source rows are taken bottom-up (clockwise) or whose
// columns land on the destination rows right to left (counter-clockwise). Full 8x8 tiles of
// elements are transposed in vector registers, three rounds of interleaving; the edges
// element by element.

// Element (r, c) of the source matrix lies at first + r * rowStep + c * kBytes.
struct SourceMatrix {
  const uint8_t* first;
  ptrdiff_t rowStep;
  int rows;
  int cols;
};

// The 8x8 tile of bytes at (r0, c0): each of its columns becomes 8 bytes of a dst row.
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* const out[8],
                          std::integral_constant<int, 1>) {
  U8x16 rows[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    uint64_t row;
    std::memcpy(&row, m.first + (r0 + r) * m.rowStep + c0, sizeof(row));
    rows[r] = reinterpret_cast<U8x16>(U64x2{row, 0});
  }
  U16x8 pairs[4];
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    pairs[k] = reinterpret_cast<U16x8>(__builtin_shufflevector(
        rows[2 * k], rows[2 * k + 1], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23));
  }
  U32x4 quads[4];
#pragma GCC unroll 8
  for (int k = 0; k < 2; ++k) {
    quads[2 * k] = reinterpret_cast<U32x4>(
        __builtin_shufflevector(pairs[2 * k], pairs[2 * k + 1], 0, 8, 1, 9, 2, 10, 3, 11));
    quads[2 * k + 1] = reinterpret_cast<U32x4>(
        __builtin_shufflevector(pairs[2 * k], pairs[2 * k + 1], 4, 12, 5, 13, 6, 14, 7, 15));
  }
#pragma GCC unroll 8
  for (int k = 0; k < 2; ++k) {
    const U32x4 low = __builtin_shufflevector(quads[k], quads[k + 2], 0, 4, 1, 5);
    const U32x4 high = __builtin_shufflevector(quads[k], quads[k + 2], 2, 6, 3, 7);
    const U64x2 columns[2] = {reinterpret_cast<U64x2>(low), reinterpret_cast<U64x2>(high)};
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const uint64_t first = columns[h][0];
      const uint64_t second = columns[h][1];
      std::memcpy(out[4 * k + 2 * h], &first, sizeof(first));
      std::memcpy(out[4 * k + 2 * h + 1], &second, sizeof(second));
    }
  }
}

// The 8x8 tile of byte pairs at (r0, c0): each of its columns becomes 16 bytes of a dst row.
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* const out[8],
                          std::integral_constant<int, 2>) {
  U16x8 rows[8];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) rows[r] = Load<U16x8>(m.first + (r0 + r) * m.rowStep + 2 * c0);
  U32x4 pairs[8];
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    pairs[2 * k] = reinterpret_cast<U32x4>(
        __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 0, 8, 1, 9, 2, 10, 3, 11));
    pairs[2 * k + 1] = reinterpret_cast<U32x4>(
        __builtin_shufflevector(rows[2 * k], rows[2 * k + 1], 4, 12, 5, 13, 6, 14, 7, 15));
  }
  U64x2 quads[8];
#pragma GCC unroll 8
  for (int k = 0; k < 2; ++k) {
#pragma GCC unroll 8
    for (int h = 0; h < 2; ++h) {
      const U32x4 a = pairs[4 * k + h];
      const U32x4 b = pairs[4 * k + 2 + h];
      quads[4 * k + 2 * h] = reinterpret_cast<U64x2>(__builtin_shufflevector(a, b, 0, 4, 1, 5));
      quads[4 * k + 2 * h + 1] = reinterpret_cast<U64x2>(__builtin_shufflevector(a, b, 2, 6, 3, 7));
    }
  }
#pragma GCC unroll 8
  for (int c = 0; c < 8; ++c) {
    const U64x2 top = quads[c / 2];
    const U64x2 bottom = quads[4 + c / 2];
    Store(out[c], c % 2 == 0 ? __builtin_shufflevector(top, bottom, 0, 2)
                             : __builtin_shufflevector(top, bottom, 1, 3));
  }
}

// Writes column c of the matrix, in row order, as dst row c (or cols-1-c when
// `mirrorColumns`), each dst row `rows` elements long. Eight source rows at a time are read
// from left to right, which the hardware prefetches well; the 8-element pieces written to
// each dst row meet in cache.
template <int kBytes>
void TransposeMatrix(const SourceMatrix& m, bool mirrorColumns, uint8_t* dst) {
  constexpr int kTile = 8;
  const ptrdiff_t dstRow = static_cast<ptrdiff_t>(m.rows) * kBytes;
  auto rowOf = [&](int c) { return dst + (mirrorColumns ? m.cols - 1 - c : c) * dstRow; };
  const int fullRows = m.rows - m.rows % kTile;
  const int fullCols = m.cols - m.cols % kTile;
  uint8_t* out[kTile];
  for (int r0 = 0; r0 < fullRows; r0 += kTile) {
    for (int c0 = 0; c0 < fullCols; c0 += kTile) {
      for (int k = 0; k < kTile; ++k) out[k] = rowOf(c0 + k) + r0 * kBytes;
      TransposeTile(m, r0, c0, out, std::integral_constant<int, kBytes>{});
    }
  }
  // What the tiles leave: the last rows of the tiled columns, then the last columns.
  auto copyElements = [&](int c, int rStart) {
    for (int r = rStart; r < m.rows; ++r) {
      std::memcpy(rowOf(c) + r * kBytes, m.first + r * m.rowStep + c * kBytes, kBytes);
    }
  };
  for (int c = 0; c < fullCols; ++c) copyElements(c, fullRows);
  for (int c = fullCols; c < m.cols; ++c) copyElements(c, 0);
}

}  // namespace

void Utility::ConvertABGR8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertToNv21<Packed8888<0, 1, 2>>(src, dst, width, height);
}

void Utility::ConvertARGB8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertToNv21<Packed8888<2, 1, 0>>(src, dst, width, height);
}

void Utility::ConvertRGBA8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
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
    TransposeMatrix<1>({src + (height - 1) * w, -w, height, width}, false, dst);
    TransposeMatrix<2>({chroma + (chromaRows - 1) * w, -w, chromaRows, (width + 1) / 2}, false,
                       dst + luma);
  } else if (type == CAMERA_TYPE_COUNTER_CLOCKWISE) {
    // The rightmost column, top row first, becomes the first destination row. The pair
    // columns end at bytes W-2, W-1, so an odd width starts them one byte early.
    const int pairColumns = (width - 1) / 2 + 1;
    TransposeMatrix<1>({src, w, height, width}, true, dst);
    TransposeMatrix<2>({chroma + width - 2 * pairColumns, w, chromaRows, pairColumns}, true,
                       dst + luma);
  }
}
