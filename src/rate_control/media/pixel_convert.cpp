#include "rate_control/media/pixel_convert.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "rate_control/foundation/platform/internal/cpu_features.h"
#include "rate_control/media/internal/pixel_convert_path.h"

// Internal helpers return 32-byte vectors by value; they are inlined into the AVX2 copy of the
// RGB converters only, so the compilers' note that such values are passed differently
// without AVX concerns no real call. (GCC reports it at the end of the file.)
#pragma GCC diagnostic ignored "-Wpsabi"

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
typedef uint32_t U32x4 __attribute__((vector_size(16)));
typedef uint64_t U64x2 __attribute__((vector_size(16)));

template <class Vector>
__attribute__((always_inline)) inline Vector Load(const uint8_t* src) {
  Vector vector;
  std::memcpy(&vector, src, sizeof(vector));
  return vector;
}

template <class Vector>
__attribute__((always_inline)) inline void Store(uint8_t* dst, const Vector& vector) {
  std::memcpy(dst, &vector, sizeof(vector));
}

// Lanes 0, 2, 4, ... (kFirst = 0) or 1, 3, 5, ... (kFirst = 1) of `a` followed by `b`.
template <int kFirst, class Vector, size_t... kIndex>
__attribute__((always_inline)) inline Vector Alternate(const Vector& a, const Vector& b,
                                                       std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(a, b, (2 * kIndex + kFirst)...);
}
template <int kFirst, int kCount, class Vector>
__attribute__((always_inline)) inline Vector Alternate(const Vector& a, const Vector& b) {
  return Alternate<kFirst>(a, b, std::make_index_sequence<kCount>{});
}

// The lanes of the low halves (kHigh = 0) or high halves (kHigh = 1) of `a` and `b`,
// interleaved: a0, b0, a1, b1, ...
template <int kHigh, int kCount, class Vector, size_t... kIndex>
__attribute__((always_inline)) inline Vector Interleave(const Vector& a, const Vector& b,
                                                        std::index_sequence<kIndex...>) {
  return __builtin_shufflevector(a, b,
                                 (kIndex / 2 + kHigh * kCount / 2 + (kIndex % 2) * kCount)...);
}
template <int kHigh, class Vector>
__attribute__((always_inline)) inline Vector Interleave(const Vector& a, const Vector& b) {
  constexpr int kCount = sizeof(Vector) / sizeof(a[0]);
  return Interleave<kHigh, kCount>(a, b, std::make_index_sequence<kCount>{});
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

// --- RGB to NV21, in vector registers ---
//
// The full-width part of every row pair is done in 16-bit lanes, one pixel a lane, kLanes
// lanes a vector (8 in 16-byte vectors, 16 in the 32-byte vectors of the AVX2 copy). The
// lanes wrap like the scalar casts above, so the results are the same bit for bit.

template <int kLanes>
struct Lanes {
  typedef uint8_t U8 __attribute__((vector_size(2 * kLanes)));
  typedef uint16_t U16 __attribute__((vector_size(2 * kLanes)));
  typedef int16_t I16 __attribute__((vector_size(2 * kLanes)));
  typedef uint32_t U32 __attribute__((vector_size(2 * kLanes)));
};

template <int kLanes>
struct RgbLanes {
  typename Lanes<kLanes>::U16 r, g, b;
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
  // kLanes 4-byte pixels: the words (byte 0, byte 1) and (byte 2, byte 3) of each.
  template <int kLanes>
  __attribute__((always_inline)) static RgbLanes<kLanes> Read(const uint8_t* src) {
    using U16 = typename Lanes<kLanes>::U16;
    const U16 a = Load<U16>(src);
    const U16 b = Load<U16>(src + 2 * kLanes);
    const U16 first = Alternate<0, kLanes>(a, b);
    const U16 second = Alternate<1, kLanes>(a, b);
    return {Byte<kR>(first, second), Byte<kG>(first, second), Byte<kB>(first, second)};
  }
  template <int kOffset, class U16>
  __attribute__((always_inline)) static U16 Byte(const U16& first, const U16& second) {
    const U16 word = kOffset < 2 ? first : second;
    return kOffset % 2 == 0 ? word & 0xFF : word >> 8;
  }
};

template <>
struct VectorPixels<Packed565> {
  static constexpr bool kAvailable = true;
  template <int kLanes>
  __attribute__((always_inline)) static RgbLanes<kLanes> Read(const uint8_t* src) {
    using U16 = typename Lanes<kLanes>::U16;
    const U16 v = Load<U16>(src);
    const U16 r = v >> 11;
    const U16 g = (v >> 5) & 0x3F;
    const U16 b = v & 0x1F;
    return {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
  }
};

#endif

// The nine weights, one vector each.
template <int kLanes>
struct Weights {
  typename Lanes<kLanes>::U16 yr, yg, yb, vr, vg, vb, ur, ug, ub;
};

// Read through a volatile table once per row, so the compiler multiplies (one instruction a
// vector) instead of expanding each constant into shifts and adds, which is slower here.
template <int kLanes>
__attribute__((always_inline)) inline Weights<kLanes> LoadWeights() {
  static const volatile int16_t kTable[9] = {66, 129, 25, 112, -94, -18, -38, -74, 112};
  typename Lanes<kLanes>::U16 w[9];
  for (int k = 0; k < 9; ++k) {
    const uint16_t value = static_cast<uint16_t>(kTable[k]);
    w[k] = value - typename Lanes<kLanes>::U16{};  // every lane
  }
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8]};
}

// Luma of kLanes pixels into `luma`; their V and U shares without the offset of 32.
template <class Pixel, int kLanes>
__attribute__((always_inline)) inline void ConvertLanes(const uint8_t* src,
                                                        const Weights<kLanes>& w,
                                                        typename Lanes<kLanes>::U16& luma,
                                                        typename Lanes<kLanes>::I16& v,
                                                        typename Lanes<kLanes>::I16& u) {
  using I16 = typename Lanes<kLanes>::I16;
  const RgbLanes<kLanes> p = VectorPixels<Pixel>::template Read<kLanes>(src);
  luma = ((w.yr * p.r + w.yg * p.g + w.yb * p.b + 128) >> 8) + 16;
  v = reinterpret_cast<I16>(w.vr * p.r + w.vg * p.g + w.vb * p.b + 128) >> 10;
  u = reinterpret_cast<I16>(w.ur * p.r + w.ug * p.g + w.ub * p.b + 128) >> 10;
}

// The V,U pairs of the blocks of kLanes pixel columns: adjacent lanes summed, then V and U
// interleaved.
template <int kLanes>
__attribute__((always_inline)) inline typename Lanes<kLanes>::U16 PairsOf(
    const typename Lanes<kLanes>::I16& v, const typename Lanes<kLanes>::I16& u) {
  using U32 = typename Lanes<kLanes>::U32;
  const U32 v32 = reinterpret_cast<U32>(v);
  const U32 u32 = reinterpret_cast<U32>(u);
  return reinterpret_cast<typename Lanes<kLanes>::U16>(((v32 + (v32 >> 16)) & 0xFFFF) |
                                                       ((u32 + (u32 >> 16)) << 16));
}

// The low byte of each 16-bit lane of `a`, then of `b` (little-endian).
template <int kLanes>
__attribute__((always_inline)) inline typename Lanes<kLanes>::U8 LowBytes(
    const typename Lanes<kLanes>::U16& a, const typename Lanes<kLanes>::U16& b) {
  using U8 = typename Lanes<kLanes>::U8;
  return Alternate<0, 2 * kLanes>(reinterpret_cast<U8>(a), reinterpret_cast<U8>(b));
}

// 2 * kLanes pixels of a row pair (kRows = 2) or of the single last row (kRows = 1).
template <class Pixel, int kRows, int kLanes>
__attribute__((always_inline)) inline void ConvertTwoVectors(const uint8_t* top,
                                                             const uint8_t* bottom,
                                                             uint8_t* lumaTop, uint8_t* lumaBottom,
                                                             uint8_t* vu,
                                                             const Weights<kLanes>& w) {
  using U16 = typename Lanes<kLanes>::U16;
  using I16 = typename Lanes<kLanes>::I16;
  constexpr int kHalf = kLanes * Pixel::kBytes;
  U16 luma[2];
  I16 v[2], u[2];
  for (int half = 0; half < 2; ++half) {
    ConvertLanes<Pixel>(top + half * kHalf, w, luma[half], v[half], u[half]);
  }
  Store(lumaTop, LowBytes<kLanes>(luma[0], luma[1]));
  if constexpr (kRows == 2) {
    for (int half = 0; half < 2; ++half) {
      I16 v2, u2;
      ConvertLanes<Pixel>(bottom + half * kHalf, w, luma[half], v2, u2);
      v[half] += v2;
      u[half] += u2;
    }
    Store(lumaBottom, LowBytes<kLanes>(luma[0], luma[1]));
  }
  // Each share's offset of 32, once per pixel of a block; the bytes wrap as the sums do.
  constexpr uint8_t kOffsets = 2 * kRows * 32;
  Store(vu, LowBytes<kLanes>(PairsOf<kLanes>(v[0], u[0]), PairsOf<kLanes>(v[1], u[1])) + kOffsets);
}

// The kernels below convert a fixed number of pixels of a row pair (or of the single last
// row) per step; ConvertRowPair runs one over the full-width part of each row and converts
// the rest pixel by pixel.

// Pixel by pixel only: the plain path, and the reference the vector paths must equal.
struct ScalarKernel {
  template <class Pixel>
  static constexpr bool kRuns = false;
};

// The compiler's generic vectors, one pixel per 16-bit lane.
template <int kLanes>
struct LaneKernel {
  template <class Pixel>
  static constexpr bool kRuns = VectorPixels<Pixel>::kAvailable;
  static constexpr int kPixels = 2 * kLanes;
  template <class Pixel>
  __attribute__((always_inline)) static Weights<kLanes> Setup() {
    return LoadWeights<kLanes>();
  }
  template <class Pixel, int kRows>
  __attribute__((always_inline)) static void Step(const uint8_t* top, const uint8_t* bottom,
                                                  uint8_t* lumaTop, uint8_t* lumaBottom,
                                                  uint8_t* vu, const Weights<kLanes>& w) {
    ConvertTwoVectors<Pixel, kRows>(top, bottom, lumaTop, lumaBottom, vu, w);
  }
};

template <class Pixel, int kRows, class Kernel>
__attribute__((always_inline)) inline void ConvertRowPair(const uint8_t* top, uint8_t* lumaTop,
                                                          uint8_t* vu, int width) {
  const uint8_t* bottom = top + (kRows - 1) * static_cast<ptrdiff_t>(width) * Pixel::kBytes;
  uint8_t* lumaBottom = lumaTop + (kRows - 1) * static_cast<ptrdiff_t>(width);
  int done = 0;
  if constexpr (Kernel::template kRuns<Pixel>) {
    const auto setup = Kernel::template Setup<Pixel>();
    for (; done + Kernel::kPixels <= width; done += Kernel::kPixels) {
      const int x = done;
      Kernel::template Step<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes,
                                          lumaTop + x, lumaBottom + x, vu + x, setup);
    }
  }
  for (int x = done; x < width; x += 2) {
    ConvertBlock<Pixel, kRows>(top + x * Pixel::kBytes, bottom + x * Pixel::kBytes, lumaTop + x,
                               lumaBottom + x, vu + x, width - x < 2 ? 1 : 2);
  }
}

template <class Pixel, class Kernel>
__attribute__((always_inline)) inline void ConvertToNv21(const uint8_t* src, uint8_t* dst,
                                                         int width, int height) {
  if (width <= 0 || height <= 0) return;
  const ptrdiff_t w = width;
  const ptrdiff_t pairRow = 2 * ((w + 1) / 2);
  uint8_t* chroma = dst + w * height;
  int i = 0;
  for (; i + 1 < height; i += 2) {
    ConvertRowPair<Pixel, 2, Kernel>(src + i * w * Pixel::kBytes, dst + i * w,
                                     chroma + (i / 2) * pairRow, width);
  }
  if (i < height) {
    ConvertRowPair<Pixel, 1, Kernel>(src + i * w * Pixel::kBytes, dst + i * w,
                                     chroma + (i / 2) * pairRow, width);
  }
}

using kelda::pixel_internal::RgbPath;

std::atomic<int> gForcedRgbPath{static_cast<int>(RgbPath::kAuto)};

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))

// --- RGB to NV21 with SSSE3 and AVX2: multiply-add of byte pairs ---
//
// pmaddubsw multiplies the four bytes of a pixel with four weights and adds them in pairs;
// a horizontal add of the pairs gives the pixel's sum. Luma weights 129 does not fit a signed
// byte, so for luma the weights are the unsigned operand and the pixels, less 128, the signed
// one; the offset 128 * (66 + 129 + 25) is added back before the shift. Every pair sum and
// pixel sum stays within 16 signed bits, so the results are those of the plain loops.
//
// The operations take and give vectors by reference: the kernel is written once for both
// widths and compiled into the SSSE3 and AVX2 functions below, whose `flatten` inlines it.

struct Ssse3Ops {
  using V = __m128i;
  static constexpr int kPixels = 4;  // 4-byte pixels a vector
  __attribute__((target("ssse3"))) static void Load(V& v, const uint8_t* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  __attribute__((target("ssse3"))) static void Store(uint8_t* p, const V& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  __attribute__((target("ssse3"))) static void Set32(V& v, uint32_t x) {
    v = _mm_set1_epi32(static_cast<int>(x));
  }
  __attribute__((target("ssse3"))) static void Set16(V& v, uint16_t x) {
    v = _mm_set1_epi16(static_cast<short>(x));
  }
  __attribute__((target("ssse3"))) static void Xor(V& v, const V& a, const V& b) {
    v = _mm_xor_si128(a, b);
  }
  __attribute__((target("ssse3"))) static void MulAddBytes(V& v, const V& u8, const V& s8) {
    v = _mm_maddubs_epi16(u8, s8);
  }
  __attribute__((target("ssse3"))) static void PairSums(V& v, const V& a, const V& b) {
    v = _mm_hadd_epi16(a, b);
  }
  __attribute__((target("ssse3"))) static void Add(V& v, const V& a, const V& b) {
    v = _mm_add_epi16(a, b);
  }
  __attribute__((target("ssse3"))) static void ShiftRight8(V& v, const V& a) {
    v = _mm_srli_epi16(a, 8);
  }
  __attribute__((target("ssse3"))) static void ShiftRightSigned10(V& v, const V& a) {
    v = _mm_srai_epi16(a, 10);
  }
  __attribute__((target("ssse3"))) static void LowHigh(V& v, const V& low, const V& high) {
    v = _mm_or_si128(low, _mm_slli_epi16(high, 8));
  }
  __attribute__((target("ssse3"))) static void PackBytes(V& v, const V& a, const V& b) {
    v = _mm_packus_epi16(a, b);
  }
  // The steps above keep the pixel order.
  static void InPixelOrder(V&) {}
};

struct Avx2Ops {
  using V = __m256i;
  static constexpr int kPixels = 8;
  __attribute__((target("avx2"))) static void Load(V& v, const uint8_t* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  __attribute__((target("avx2"))) static void Store(uint8_t* p, const V& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  __attribute__((target("avx2"))) static void Set32(V& v, uint32_t x) {
    v = _mm256_set1_epi32(static_cast<int>(x));
  }
  __attribute__((target("avx2"))) static void Set16(V& v, uint16_t x) {
    v = _mm256_set1_epi16(static_cast<short>(x));
  }
  __attribute__((target("avx2"))) static void Xor(V& v, const V& a, const V& b) {
    v = _mm256_xor_si256(a, b);
  }
  __attribute__((target("avx2"))) static void MulAddBytes(V& v, const V& u8, const V& s8) {
    v = _mm256_maddubs_epi16(u8, s8);
  }
  __attribute__((target("avx2"))) static void PairSums(V& v, const V& a, const V& b) {
    v = _mm256_hadd_epi16(a, b);
  }
  __attribute__((target("avx2"))) static void Add(V& v, const V& a, const V& b) {
    v = _mm256_add_epi16(a, b);
  }
  __attribute__((target("avx2"))) static void ShiftRight8(V& v, const V& a) {
    v = _mm256_srli_epi16(a, 8);
  }
  __attribute__((target("avx2"))) static void ShiftRightSigned10(V& v, const V& a) {
    v = _mm256_srai_epi16(a, 10);
  }
  __attribute__((target("avx2"))) static void LowHigh(V& v, const V& low, const V& high) {
    v = _mm256_or_si256(low, _mm256_slli_epi16(high, 8));
  }
  __attribute__((target("avx2"))) static void PackBytes(V& v, const V& a, const V& b) {
    v = _mm256_packus_epi16(a, b);
  }
  // The in-lane adds and packs leave the 4-byte groups of the two halves interleaved.
  __attribute__((target("avx2"))) static void InPixelOrder(V& v) {
    v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }
};

// The four weights of a pixel in its byte order, the unused byte weighing 0.
template <int kR, int kG, int kB>
struct PixelWeightsOf {
  static constexpr uint32_t Of(int r, int g, int b) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(r)) << (8 * kR)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(g)) << (8 * kG)) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << (8 * kB));
  }
};

template <class Ops>
struct MulAddSetup {
  typename Ops::V lumaWeights, vWeights, uWeights, flip, lumaBias, lumaOffset, rounding;
};

template <class Pixel>
struct IsPacked8888 : std::false_type {};
template <int kR, int kG, int kB>
struct IsPacked8888<Packed8888<kR, kG, kB>> : std::true_type {
  using Weights = PixelWeightsOf<kR, kG, kB>;
};

template <class Ops>
struct MulAddKernel {
  using V = typename Ops::V;
  template <class Pixel>
  static constexpr bool kRuns = IsPacked8888<Pixel>::value;
  static constexpr int kPixels = 4 * Ops::kPixels;

  template <class Pixel>
  static MulAddSetup<Ops> Setup() {
    using W = typename IsPacked8888<Pixel>::Weights;
    MulAddSetup<Ops> s;
    Ops::Set32(s.lumaWeights, W::Of(66, 129, 25));
    Ops::Set32(s.vWeights, W::Of(112, -94, -18));
    Ops::Set32(s.uWeights, W::Of(-38, -74, 112));
    Ops::Set32(s.flip, 0x80808080u);
    Ops::Set16(s.lumaBias, 128 * (66 + 129 + 25) + 128);
    Ops::Set16(s.lumaOffset, 16);
    Ops::Set16(s.rounding, 128);
    return s;
  }

  // The sums of two vectors of pixels, in pixel order within each lane.
  static void Sums(V& sums, const V& a, const V& b, const V& weights, bool pixelsSigned,
                   const MulAddSetup<Ops>& s) {
    V productsA, productsB;
    if (pixelsSigned) {
      V flippedA, flippedB;
      Ops::Xor(flippedA, a, s.flip);
      Ops::Xor(flippedB, b, s.flip);
      Ops::MulAddBytes(productsA, weights, flippedA);
      Ops::MulAddBytes(productsB, weights, flippedB);
    } else {
      Ops::MulAddBytes(productsA, a, weights);
      Ops::MulAddBytes(productsB, b, weights);
    }
    Ops::PairSums(sums, productsA, productsB);
  }

  // A pixel's chroma share without its offset of 32: (sum + 128) >> 10.
  static void Share(V& share, const V& a, const V& b, const V& weights,
                    const MulAddSetup<Ops>& s) {
    V sums;
    Sums(sums, a, b, weights, false, s);
    Ops::Add(sums, sums, s.rounding);
    Ops::ShiftRightSigned10(share, sums);
  }

  // Luma of kPixels pixels of one row into `luma`; the V and U shares of each half.
  static void Row(const uint8_t* src, uint8_t* luma, V v[2], V u[2], const MulAddSetup<Ops>& s) {
    V y[2];
    for (int half = 0; half < 2; ++half) {
      V a, b;
      Ops::Load(a, src + (2 * half) * 4 * Ops::kPixels);
      Ops::Load(b, src + (2 * half + 1) * 4 * Ops::kPixels);
      Sums(y[half], a, b, s.lumaWeights, true, s);
      Ops::Add(y[half], y[half], s.lumaBias);
      Ops::ShiftRight8(y[half], y[half]);
      Ops::Add(y[half], y[half], s.lumaOffset);
      Share(v[half], a, b, s.vWeights, s);
      Share(u[half], a, b, s.uWeights, s);
    }
    V bytes;
    Ops::PackBytes(bytes, y[0], y[1]);
    Ops::InPixelOrder(bytes);
    Ops::Store(luma, bytes);
  }

  template <class Pixel, int kRows>
  static void Step(const uint8_t* top, const uint8_t* bottom, uint8_t* lumaTop,
                   uint8_t* lumaBottom, uint8_t* vu, const MulAddSetup<Ops>& s) {
    V v[2], u[2];
    Row(top, lumaTop, v, u, s);
    if constexpr (kRows == 2) {
      V v2[2], u2[2];
      Row(bottom, lumaBottom, v2, u2, s);
      for (int half = 0; half < 2; ++half) {
        Ops::Add(v[half], v[half], v2[half]);
        Ops::Add(u[half], u[half], u2[half]);
      }
    }
    // Each share's offset of 32, once per pixel of a block.
    V offsets, vBlocks, uBlocks, pairs;
    Ops::Set16(offsets, 2 * kRows * 32);
    Ops::PairSums(vBlocks, v[0], v[1]);
    Ops::PairSums(uBlocks, u[0], u[1]);
    Ops::Add(vBlocks, vBlocks, offsets);
    Ops::Add(uBlocks, uBlocks, offsets);
    Ops::LowHigh(pairs, vBlocks, uBlocks);
    Ops::InPixelOrder(pairs);
    Ops::Store(vu, pairs);
  }
};

// --- RGB to NV21 with AVX-512: dot products of a pixel's four bytes ---
//
// vpdpbusd sums the four byte products of each pixel into a 32-bit lane on top of a bias, so
// no horizontal adds are needed. Luma takes the unsigned weights and the pixels less 128, as
// above, and its bias puts the result, offset by 16, in the lane's second byte. A chroma bias
// of 128 + 32 * 1024 makes each share (the lane >> 10) carry its offset of 32 and keeps every
// lane within 16 unsigned bits, so V and U lanes pack into words and shift together. Sixteen
// pixels a vector, 32 a row per step.

#define RC_AVX512_TARGET "avx512f,avx512bw,avx512vbmi,avx512vnni"

// Byte indices into two vectors for _mm512_permutex2var_epi8 (64 + k picks byte k of the
// second); only the lower 32 bytes of the result are stored.
struct ByteIndexTable {
  uint8_t bytes[64];
};

// Byte 1 of each 32-bit lane: the luma of pixels 0-15, then of 16-31.
constexpr ByteIndexTable LumaByteIndices() {
  ByteIndexTable t{};
  for (int j = 0; j < 64; ++j) {
    t.bytes[j] = static_cast<uint8_t>((j % 32 < 16 ? 0 : 64) + 4 * (j % 16) + 1);
  }
  return t;
}

// Each vector of block sums holds, per 128-bit lane k, the V of blocks 2k and 2k+1, then
// their U, one 32-bit lane each; blocks 0-7 come from the first vector, 8-15 the second.
constexpr ByteIndexTable VuByteIndices() {
  ByteIndexTable t{};
  for (int j = 0; j < 64; ++j) {
    const int block = (j / 2) % 16;
    const int inVector = block % 8;
    t.bytes[j] = static_cast<uint8_t>((block < 8 ? 0 : 64) + 16 * (inVector / 2) +
                                      4 * (inVector % 2) + 8 * (j % 2));
  }
  return t;
}

constexpr ByteIndexTable kLumaByteIndices = LumaByteIndices();
constexpr ByteIndexTable kVuByteIndices = VuByteIndices();

struct DotProductSetup {
  __m512i lumaWeights, vWeights, uWeights, flip, lumaBias, chromaBias, ones, lumaBytes, vuBytes;
};

struct DotProductKernel {
  template <class Pixel>
  static constexpr bool kRuns = IsPacked8888<Pixel>::value;
  static constexpr int kPixels = 32;

  template <class Pixel>
  __attribute__((target(RC_AVX512_TARGET))) static DotProductSetup Setup() {
    using W = typename IsPacked8888<Pixel>::Weights;
    DotProductSetup s;
    s.lumaWeights = _mm512_set1_epi32(static_cast<int>(W::Of(66, 129, 25)));
    s.vWeights = _mm512_set1_epi32(static_cast<int>(W::Of(112, -94, -18)));
    s.uWeights = _mm512_set1_epi32(static_cast<int>(W::Of(-38, -74, 112)));
    s.flip = _mm512_set1_epi32(static_cast<int>(0x80808080u));
    s.lumaBias = _mm512_set1_epi32(128 * (66 + 129 + 25) + 128 + 16 * 256);
    s.chromaBias = _mm512_set1_epi32(128 + 32 * 1024);
    s.ones = _mm512_set1_epi16(1);
    s.lumaBytes = _mm512_loadu_si512(kLumaByteIndices.bytes);
    s.vuBytes = _mm512_loadu_si512(kVuByteIndices.bytes);
    return s;
  }

  // The lower 32 bytes of `v` (a masked store: GCC 12 warns about the cast to 32 bytes).
  __attribute__((target(RC_AVX512_TARGET))) static void StoreLow32(uint8_t* p, __m512i v) {
    _mm512_mask_storeu_epi64(p, 0x0F, v);
  }

  // The luma of 32 pixels of a row; their V and U shares, V then U per 128-bit lane.
  __attribute__((target(RC_AVX512_TARGET))) static void Row(const uint8_t* src, uint8_t* luma,
                                                            __m512i shares[2],
                                                            const DotProductSetup& s) {
    __m512i y[2];
    for (int half = 0; half < 2; ++half) {
      const __m512i pixels = _mm512_loadu_si512(src + 64 * half);
      y[half] = _mm512_dpbusd_epi32(s.lumaBias, s.lumaWeights, _mm512_xor_si512(pixels, s.flip));
      const __m512i v = _mm512_dpbusd_epi32(s.chromaBias, pixels, s.vWeights);
      const __m512i u = _mm512_dpbusd_epi32(s.chromaBias, pixels, s.uWeights);
      shares[half] = _mm512_srli_epi16(_mm512_packus_epi32(v, u), 10);
    }
    StoreLow32(luma, _mm512_permutex2var_epi8(y[0], s.lumaBytes, y[1]));
  }

  template <class Pixel, int kRows>
  __attribute__((target(RC_AVX512_TARGET))) static void Step(const uint8_t* top,
                                                             const uint8_t* bottom,
                                                             uint8_t* lumaTop, uint8_t* lumaBottom,
                                                             uint8_t* vu,
                                                             const DotProductSetup& s) {
    __m512i shares[2];
    Row(top, lumaTop, shares, s);
    if constexpr (kRows == 2) {
      __m512i bottomShares[2];
      Row(bottom, lumaBottom, bottomShares, s);
      for (int half = 0; half < 2; ++half) {
        shares[half] = _mm512_add_epi16(shares[half], bottomShares[half]);
      }
    }
    // Adjacent columns summed: one block a 32-bit lane.
    const __m512i blocks0 = _mm512_madd_epi16(shares[0], s.ones);
    const __m512i blocks1 = _mm512_madd_epi16(shares[1], s.ones);
    StoreLow32(vu, _mm512_permutex2var_epi8(blocks0, s.vuBytes, blocks1));
  }
};

template <class Pixel>
__attribute__((target(RC_AVX512_TARGET), flatten)) void ConvertToNv21Avx512(const uint8_t* src,
                                                                            uint8_t* dst, int width,
                                                                            int height) {
  ConvertToNv21<Pixel, DotProductKernel>(src, dst, width, height);
}

template <class Pixel>
__attribute__((target("ssse3"), flatten)) void ConvertToNv21Ssse3(const uint8_t* src,
                                                                  uint8_t* dst, int width,
                                                                  int height) {
  ConvertToNv21<Pixel, MulAddKernel<Ssse3Ops>>(src, dst, width, height);
}

template <class Pixel>
__attribute__((target("avx2"), flatten)) void ConvertToNv21Avx2(const uint8_t* src, uint8_t* dst,
                                                                int width, int height) {
  if constexpr (IsPacked8888<Pixel>::value) {
    ConvertToNv21<Pixel, MulAddKernel<Avx2Ops>>(src, dst, width, height);
  } else {
    // Other layouts: the generic vectors, 32 bytes wide.
    ConvertToNv21<Pixel, LaneKernel<16>>(src, dst, width, height);
  }
}

RgbPath BestRgbPath() {
  const kelda::CpuFeatures& cpu = kelda::DetectedCpuFeatures();
  if (cpu.avx512) return RgbPath::kAvx512;
  if (cpu.avx2) return RgbPath::kAvx2;
  if (cpu.ssse3) return RgbPath::kSsse3;
  return RgbPath::kVector16;
}

template <class Pixel>
void ConvertRgbToNv21(const uint8_t* src, uint8_t* dst, int width, int height) {
  RgbPath path = static_cast<RgbPath>(gForcedRgbPath.load(std::memory_order_relaxed));
  if (path == RgbPath::kAuto) {
    static const RgbPath best = BestRgbPath();
    path = best;
  }
  switch (path) {
    case RgbPath::kAvx512:
      if constexpr (IsPacked8888<Pixel>::value) {
        ConvertToNv21Avx512<Pixel>(src, dst, width, height);
      } else {
        ConvertToNv21Avx2<Pixel>(src, dst, width, height);
      }
      break;
    case RgbPath::kAvx2:
      ConvertToNv21Avx2<Pixel>(src, dst, width, height);
      break;
    case RgbPath::kSsse3:
      if constexpr (IsPacked8888<Pixel>::value) {
        ConvertToNv21Ssse3<Pixel>(src, dst, width, height);
      } else {
        ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
      }
      break;
    case RgbPath::kScalar:
      ConvertToNv21<Pixel, ScalarKernel>(src, dst, width, height);
      break;
    default:
      ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
      break;
  }
}

bool CpuRunsRgbPath(RgbPath path) {
  const kelda::CpuFeatures& cpu = kelda::DetectedCpuFeatures();
  switch (path) {
    case RgbPath::kAvx512:
      return cpu.avx512;
    case RgbPath::kAvx2:
      return cpu.avx2;
    case RgbPath::kSsse3:
      return cpu.ssse3;
    default:
      return true;
  }
}

#else

template <class Pixel>
void ConvertRgbToNv21(const uint8_t* src, uint8_t* dst, int width, int height) {
  if (static_cast<RgbPath>(gForcedRgbPath.load(std::memory_order_relaxed)) == RgbPath::kScalar) {
    ConvertToNv21<Pixel, ScalarKernel>(src, dst, width, height);
  } else {
    ConvertToNv21<Pixel, LaneKernel<8>>(src, dst, width, height);
  }
}

bool CpuRunsRgbPath(RgbPath path) {
  return path == RgbPath::kAuto || path == RgbPath::kScalar || path == RgbPath::kVector16;
}

#endif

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
    Store(first + k, Alternate<0, 16>(a, b));
    Store(second + k, Alternate<1, 16>(a, b));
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
  // (W*H)/2*3 bytes, or the W*H + 2*((W*H)/4) that the planar image takes when that is one
  // more (a pixel count of 4k+1).
  const long long planar = pixels + 2 * (pixels / 4);
  const long long bytes = pixels / 2 * 3 > planar ? pixels / 2 * 3 : planar;
  yuvPlanarBuffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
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

// One round of a 16-row transpose: each group of 2 * kGroup vectors has its first kGroup
// interleaved with its last kGroup, lane by lane, into lanes twice as wide.
template <int kGroup, class In, class Out>
__attribute__((always_inline)) inline void InterleaveRound(const In (&in)[16], Out (&out)[16]) {
#pragma GCC unroll 16
  for (int first = 0; first < 16; first += 2 * kGroup) {
#pragma GCC unroll 16
    for (int i = 0; i < kGroup; ++i) {
      const In a = in[first + i];
      const In b = in[first + kGroup + i];
      out[first + 2 * i] = reinterpret_cast<Out>(Interleave<0>(a, b));
      out[first + 2 * i + 1] = reinterpret_cast<Out>(Interleave<1>(a, b));
    }
  }
}

// The 16x16 tile of bytes at (r0, c0): each of its columns becomes 16 bytes of a dst row.
// Four rounds of interleaving gather 2, 4, 8, then 16 rows of each column.
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
                          std::integral_constant<int, 1>) {
  U8x16 rows[16];
#pragma GCC unroll 16
  for (int r = 0; r < 16; ++r) rows[r] = Load<U8x16>(m.first + (r0 + r) * m.rowStep + c0);
  U16x8 pairs[16];    // [2k + h]: columns 8h to 8h+7 of rows 2k and 2k+1
  U32x4 quads[16];    // [4m + q]: columns 4q to 4q+3 of rows 4m to 4m+3
  U64x2 octets[16];   // [8n + j]: columns 2j and 2j+1 of rows 8n to 8n+7
  U64x2 columns[16];  // [c]: column c, all 16 rows
  InterleaveRound<1>(rows, pairs);
  InterleaveRound<2>(pairs, quads);
  InterleaveRound<4>(quads, octets);
  InterleaveRound<8>(octets, columns);
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) Store(out + c * outStep, columns[c]);
}

// The 8x8 tile of byte pairs at (r0, c0): each of its columns becomes 16 bytes of a dst row.
inline void TransposeTile(const SourceMatrix& m, int r0, int c0, uint8_t* out, ptrdiff_t outStep,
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
    Store(out + c * outStep, c % 2 == 0 ? __builtin_shufflevector(top, bottom, 0, 2)
                                        : __builtin_shufflevector(top, bottom, 1, 3));
  }
}

// Writes column c of the matrix, in row order, as dst row c (or cols-1-c when
// `mirrorColumns`), each dst row `rows` elements long. A band of source rows at a time is read
// from left to right, a cache line of each row fetched ahead; the pieces written to each dst
// row meet in cache. The last band and the last tile of each band are moved back to end at
// the matrix's edge: they overlap their neighbours and rewrite the same bytes.
template <int kBytes>
void TransposeMatrix(const SourceMatrix& m, bool mirrorColumns, uint8_t* dst) {
  constexpr int kTile = kBytes == 1 ? 16 : 8;
  constexpr int kPrefetchAhead = 512;  // bytes; measured on 1080p images
  const ptrdiff_t dstRow = static_cast<ptrdiff_t>(m.rows) * kBytes;
  const ptrdiff_t step = mirrorColumns ? -dstRow : dstRow;  // from one column's row to the next
  uint8_t* const row0 = mirrorColumns ? dst + (m.cols - 1) * dstRow : dst;
  auto rowOf = [&](int c) { return row0 + c * step; };
  if (m.rows < kTile || m.cols < kTile) {
    for (int c = 0; c < m.cols; ++c) {
      for (int r = 0; r < m.rows; ++r) {
        std::memcpy(rowOf(c) + r * kBytes, m.first + r * m.rowStep + c * kBytes, kBytes);
      }
    }
    return;
  }
  for (int band = 0; band < m.rows; band += kTile) {
    const int r0 = std::min(band, m.rows - kTile);
    for (int tile = 0; tile < m.cols; tile += kTile) {
      const int c0 = std::min(tile, m.cols - kTile);
      if ((c0 * kBytes) % 64 == 0) {
        for (int r = 0; r < kTile; ++r) {
          __builtin_prefetch(m.first + (r0 + r) * m.rowStep + c0 * kBytes + kPrefetchAhead);
        }
      }
      TransposeTile(m, r0, c0, rowOf(c0) + r0 * kBytes, step,
                    std::integral_constant<int, kBytes>{});
    }
  }
}

}  // namespace

namespace kelda {
namespace pixel_internal {

void ForceRgbPath(RgbPath path) {
  gForcedRgbPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

bool CanRunRgbPath(RgbPath path) { return CpuRunsRgbPath(path); }

}  // namespace pixel_internal
}  // namespace kelda

void Utility::ConvertABGR8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertRgbToNv21<Packed8888<0, 1, 2>>(src, dst, width, height);
}

void Utility::ConvertARGB8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertRgbToNv21<Packed8888<2, 1, 0>>(src, dst, width, height);
}

void Utility::ConvertRGBA8888ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertRgbToNv21<Packed8888<3, 2, 1>>(src, dst, width, height);
}

void Utility::ConvertRGB565ToYUV420SP(const uint8_t* src, uint8_t* dst, int width, int height) {
  ConvertRgbToNv21<Packed565>(src, dst, width, height);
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
