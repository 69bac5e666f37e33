// SPDX-License-Identifier: BSD-3-Clause
// The pixel converters against plain reference loops that follow the formulas pixel by pixel,
// on random images of many sizes (odd ones included).
#include "rate_control/media/pixel_convert.h"
#include "rate_control/media/internal/rgb_to_nv21.h"
#include "rate_control/media/internal/yuv420_path.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The seed alone fixes the sequence, so a failing case comes back with the same bytes on the next
// run. The narrowing cast keeps the low 8 bits of a 32-bit draw.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// A copy of `bytes` between two inaccessible pages, touching the one before it (kStart) or
// after it (kEnd): a read past that end of the image faults. The sanitizers do not see the
// structure loads of the NEON paths.
class GuardedBytes {
 public:
  // Names the side of the data that touches a guard page. The other side may have up to a page of
  // readable slack, so one edge alone cannot show that both ends are respected; the tests run
  // both.
  enum Edge { kStart, kEnd };
  GuardedBytes(const Bytes& bytes, Edge edge) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages and adds one guard page at either end. With 4096-byte
    // pages, 4097 bytes take 2 + 2 pages, 16384 bytes in all.
    mSize = ((bytes.size() + page - 1) / page + 2) * page;
    void* base = mmap(nullptr, mSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not a null pointer, so it is turned into one here; the destructor and data()
    // then need only a null test.
    mBase = base == MAP_FAILED ? nullptr : static_cast<uint8_t*>(base);
    if (mBase == nullptr) return;
    // Only the first and last pages lose their access rights. The pages between stay writable,
    // which the memcpy below needs.
    mprotect(mBase, page, PROT_NONE);
    mprotect(mBase + mSize - page, page, PROT_NONE);
    // For kStart the first byte follows the leading guard; for kEnd the last byte precedes the
    // trailing one. With 4096-byte pages, 204 bytes at kEnd start at offset 12288 - 4096 - 204 =
    // 7988 and end at 8191, just before the guard at 8192.
    mData = edge == kStart ? mBase + page : mBase + mSize - page - bytes.size();
    std::memcpy(mData, bytes.data(), bytes.size());
  }
  ~GuardedBytes() {
    if (mBase != nullptr) munmap(mBase, mSize);
  }
  // A copy would hold the same mBase, and both destructors would unmap the same range.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  // Null when the pages could not be had.
  const uint8_t* data() const { return mData; }

 private:
  uint8_t* mBase = nullptr;
  // Length of the whole mapping, guard pages included, because munmap must release those too. It
  // is not the size of the image.
  size_t mSize = 0;
  uint8_t* mData = nullptr;
};

struct Size {
  int width;
  int height;
};

// Sizes whose last vector step ends at the image's last byte, or that leave a tail.
const Size kGuardedSizes[] = {{1, 1}, {17, 3}, {32, 2}, {33, 2}, {48, 17}, {640, 4}};

template <class Path>
struct NamedPath {
  Path path;
  const char* name;
};

// Runs `check` with each of `paths` that this processor can run forced in turn, saying which
// it cannot run, then gives the choice back to the processor.
template <class Path, class Check>
void ForEachPathOfThisProcessor(std::initializer_list<NamedPath<Path>> paths,
                                bool (*canRun)(Path), void (*force)(Path), Check check) {
  for (const NamedPath<Path>& entry : paths) {
    // A path the processor lacks is reported and passed over, not failed, so the test can succeed
    // without having covered all the listed paths. The printed line is the only sign of that.
    if (!canRun(entry.path)) {
      std::printf("path %s: not run by this processor\n", entry.name);
      continue;
    }
    // The trace lasts until the end of this loop pass, so a failure inside `check` is reported
    // together with the path's name.
    SCOPED_TRACE(entry.name);
    // The converters take no path argument: the forced choice is state held outside them and stays
    // in force until the next call to `force`.
    force(entry.path);
    check();
  }
  // Without this, tests that run later in the same process would keep the last forced path. A
  // fatal assertion inside `check` returns only from `check`, so this line is still reached.
  force(Path::kAuto);
}

// The RGB converters: every path of every processor.
template <class Check>
void ForEachRgbPathOfThisProcessor(Check check) {
  using kelda::pixel_internal::RgbPath;
  // The list can name x86 and ARM paths side by side because CanRunRgbPath filters them at run
  // time. A new path is tested here only once it has an entry, and it also has to join the
  // separate list in EveryPathHandlesExtremeComponents.
  ForEachPathOfThisProcessor<RgbPath>(
      {{RgbPath::kScalar, "scalar"},
       {RgbPath::kVector16, "16-byte vectors"},
       {RgbPath::kSsse3, "SSSE3"},
       {RgbPath::kAvx2, "AVX2"},
       {RgbPath::kAvx512, "AVX-512"},
       {RgbPath::kNeon, "NEON"}},
      kelda::pixel_internal::CanRunRgbPath, kelda::pixel_internal::ForceRgbPath, check);
}

// The reorderings and the rotation: the generic vectors and NEON.
template <class Check>
void ForEachYuvPathOfThisProcessor(Check check) {
  using kelda::pixel_internal::YuvPath;
  ForEachPathOfThisProcessor<YuvPath>({{YuvPath::kVector16, "16-byte vectors"},
                                       {YuvPath::kNeon, "NEON"}},
                                      kelda::pixel_internal::CanRunYuvPath,
                                      kelda::pixel_internal::ForceYuvPath, check);
}

// --- RGB to NV21 ---

struct RgbFormat {
  const char* name;
  void (*convert)(const uint8_t*, uint8_t*, int, int);
  // Bytes per pixel. It sizes the random sources and is the step of the reference loop, so it has
  // to agree with what `read` consumes.
  int bytes;
  // Unpacks one pixel into components of 0 to 255, which lets a single reference loop serve all
  // the formats.
  void (*read)(const uint8_t*, int&, int&, int&);
};

// The format names list components from the high end of a little-endian word, so memory holds them
// in reverse: ABGR starts with R. The fourth byte, p[3], does not affect the result.
void ReadAbgr(const uint8_t* p, int& r, int& g, int& b) { r = p[0], g = p[1], b = p[2]; }
void ReadArgb(const uint8_t* p, int& r, int& g, int& b) { b = p[0], g = p[1], r = p[2]; }
// Here the ignored byte comes first, so the colour components start at p[1].
void ReadRgba(const uint8_t* p, int& r, int& g, int& b) { b = p[1], g = p[2], r = p[3]; }
void ReadRgb565(const uint8_t* p, int& r, int& g, int& b) {
  // The 16-bit pixel is stored low byte first, whatever the byte order of the machine running the
  // test.
  const int v = p[0] | (p[1] << 8);
  const int r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
  // Repeating the top bits in the freed low bits stretches 5 bits over the full range: 31 becomes
  // 248 | 7 = 255 and 16 becomes 128 | 4 = 132. A plain shift would stop at 248, and white would
  // not reach its full luma.
  r = (r5 << 3) | (r5 >> 2);
  g = (g6 << 2) | (g6 >> 4);
  b = (b5 << 3) | (b5 >> 2);
}

const RgbFormat kRgbFormats[] = {
    {"ABGR8888", Utility::ConvertABGR8888ToYUV420SP, 4, ReadAbgr},
    {"ARGB8888", Utility::ConvertARGB8888ToYUV420SP, 4, ReadArgb},
    {"RGBA8888", Utility::ConvertRGBA8888ToYUV420SP, 4, ReadRgba},
    {"RGB565", Utility::ConvertRGB565ToYUV420SP, 2, ReadRgb565},
};

size_t Nv21Size(int w, int h) {
  // Chroma rounds up on both axes, so an odd last column or row still has its own pairs: 3x3 takes
  // 9 + 2 * 2 * 2 = 17 bytes. The casts come before the multiplications, so the products are
  // formed in size_t.
  return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2);
}

// Row by row, accumulating each pixel's quarter shares into its pair as bytes.
Bytes ReferenceNv21(const RgbFormat& format, const Bytes& src, int w, int h) {
  Bytes dst(Nv21Size(w, h), 0xEE);
  const uint8_t* p = src.data();
  for (int i = 0; i < h; ++i) {
    for (int j = 0; j < w; ++j, p += format.bytes) {
      int r, g, b;
      format.read(p, r, g, b);
      // The weights add up to 220, which keeps luma within 16 to 235. White gives (220 * 255 +
      // 128) >> 8 = 219, plus 16 is 235; black gives 0 + 16.
      dst[i * w + j] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
      // Finds the pair shared by the pixel's 2x2 block. A chroma row has (w + 1) / 2 pairs, so in
      // a 3x1 image the pixel at j = 2 uses the second pair, at byte 3 + 2.
      uint8_t* pair = &dst[w * h + 2 * (((w + 1) / 2) * (i / 2) + j / 2)];
      // Row order reaches the top left pixel of a block before the other three, so the pair is
      // cleared exactly once, before its first share is added.
      if (i % 2 == 0 && j % 2 == 0) pair[0] = pair[1] = 0;
      // A shift by 10 instead of 8 takes a quarter of the pixel's value, and 32 is a quarter of
      // the 128 offset. For red the share is (28560 + 128) >> 10 = 28, plus 32 is 60; four shares
      // make V = 240.
      pair[0] = static_cast<uint8_t>(pair[0] + ((112 * r - 94 * g - 18 * b + 128) >> 10) + 32);
      // The shift of a negative sum rounds down, which the vector paths have to reproduce. For
      // red, (-9690 + 128) >> 10 is -10, not -9, so a share is 22 and U is 88. Rounding once per
      // block instead of once per pixel would give other bytes.
      pair[1] = static_cast<uint8_t>(pair[1] + ((112 * b - 74 * g - 38 * r + 128) >> 10) + 32);
    }
  }
  return dst;
}

// Widths 31, 32 and 33 lie around a multiple of the 16-byte and 32-byte vector sizes, so full
// steps and leftover pixels both occur. The one-pixel sizes give pairs with fewer than four
// shares.
const Size kRgbSizes[] = {{1, 1},  {1, 2},   {2, 1},   {3, 3},     {5, 4},     {31, 7},     {32, 2},
                          {33, 3}, {64, 64}, {65, 65}, {127, 129}, {640, 480}, {1921, 1081}};

void ExpectEveryFormatMatchesTheReference() {
  // The seed restarts at 1 on each call, so all forced paths convert the same images, while each
  // format and size within a call gets its own.
  unsigned seed = 1;
  for (const RgbFormat& format : kRgbFormats) {
    for (const Size& size : kRgbSizes) {
      SCOPED_TRACE(std::string(format.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const Bytes src =
          RandomBytes(static_cast<size_t>(size.width) * size.height * format.bytes, seed++);
      Bytes dst(Nv21Size(size.width, size.height) + 16, 0xEE);
      format.convert(src.data(), dst.data(), size.width, size.height);
      Bytes expected = ReferenceNv21(format, src, size.width, size.height);
      expected.resize(dst.size(), 0xEE);  // nothing written past the image
      // A fatal check ends this function at the first mismatch, so one bad path does not print a
      // comparison for all the remaining images.
      ASSERT_EQ(dst, expected);
    }
  }
}

// Nothing is forced here, so this covers the automatic choice that ordinary callers get.
TEST(RgbToNv21Test, MatchesTheReferenceOnRandomImages) { ExpectEveryFormatMatchesTheReference(); }

// Each code path this processor can run, forced in turn, gives the plain loops' bytes.
TEST(RgbToNv21Test, EveryPathOfThisProcessorMatchesTheReference) {
  ForEachRgbPathOfThisProcessor(ExpectEveryFormatMatchesTheReference);
}

// Extreme components exercise the ends of every 16-bit range the vector paths rely on.
TEST(RgbToNv21Test, EveryPathHandlesExtremeComponents) {
  using kelda::pixel_internal::RgbPath;
  // 70 pixels leave 6 over after steps of 16, 32 or 64, so the leftover pixels see extreme values
  // as well.
  const int kW = 70, kH = 6;
  Bytes src(static_cast<size_t>(kW) * kH * 4);
  const uint8_t kValues[] = {0, 1, 127, 128, 254, 255};
  // The k / 5 term shifts the pattern by one every five bytes. Without it, the index would follow
  // k % 6, and a component that recurs every 4 bytes would meet only three of the six values: byte
  // 0 of the pixels would see just 0, 127 and 254.
  for (size_t k = 0; k < src.size(); ++k) src[k] = kValues[(k * 7 + k / 5) % 6];
  for (RgbPath path : {RgbPath::kScalar, RgbPath::kVector16, RgbPath::kSsse3, RgbPath::kAvx2,
                       RgbPath::kAvx512, RgbPath::kNeon}) {
    if (!kelda::pixel_internal::CanRunRgbPath(path)) continue;
    kelda::pixel_internal::ForceRgbPath(path);
    for (const RgbFormat& format : kRgbFormats) {
      // In RGB565 these bytes would be parts of a packed value, not components with the chosen
      // extremes.
      if (format.bytes != 4) continue;
      SCOPED_TRACE(std::string(format.name) + " path " + std::to_string(static_cast<int>(path)));
      Bytes dst(Nv21Size(kW, kH), 0xEE);
      format.convert(src.data(), dst.data(), kW, kH);
      // A non-fatal check, so that a mismatch cannot leave the test before the automatic choice is
      // restored below.
      EXPECT_EQ(dst, ReferenceNv21(format, src, kW, kH));
    }
  }
  kelda::pixel_internal::ForceRgbPath(RgbPath::kAuto);
}

// The image is copied against a guard page, first at its start and then at its end. A read beyond
// that edge stops the whole test process with a memory fault; the comparison below only checks the
// converted bytes.
TEST(RgbToNv21Test, EveryPathReadsOnlyTheImage) {
  ForEachRgbPathOfThisProcessor([] {
    for (const RgbFormat& format : kRgbFormats) {
      for (const Size& size : kGuardedSizes) {
        for (GuardedBytes::Edge edge : {GuardedBytes::kStart, GuardedBytes::kEnd}) {
          SCOPED_TRACE(std::string(format.name) + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " edge " + std::to_string(edge));
          const Bytes bytes =
              RandomBytes(static_cast<size_t>(size.width) * size.height * format.bytes, 5);
          const GuardedBytes src(bytes, edge);
          ASSERT_NE(src.data(), nullptr);
          Bytes dst(Nv21Size(size.width, size.height));
          format.convert(src.data(), dst.data(), size.width, size.height);
          EXPECT_EQ(dst, ReferenceNv21(format, bytes, size.width, size.height));
        }
      }
    }
  });
}

// Pixels of one colour in each converter's byte order.
Bytes SolidImage(const RgbFormat& format, int r, int g, int b, int pixels) {
  Bytes pixel;
  // Packing drops low bits, so only components that survive the widening in ReadRgb565 keep their
  // exact colour. 0 and 255 do: red becomes 0xF800, stored as 0x00, 0xF8.
  if (format.bytes == 2) {
    const int v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    pixel = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
  } else if (format.read == ReadAbgr) {
    // The fourth byte is 0x5A, unlike the 0 and 255 of the test colours, so a converter that took
    // it for a component would give a different result.
    pixel = {uint8_t(r), uint8_t(g), uint8_t(b), 0x5A};
  } else if (format.read == ReadArgb) {
    pixel = {uint8_t(b), uint8_t(g), uint8_t(r), 0x5A};
  } else {
    // Reached by any four-byte format whose reader is neither of the two above. A new byte order
    // needs its own branch, or its pixels will be laid out as RGBA8888.
    pixel = {0x5A, uint8_t(b), uint8_t(g), uint8_t(r)};
  }
  Bytes image;
  for (int k = 0; k < pixels; ++k) image.insert(image.end(), pixel.begin(), pixel.end());
  return image;
}

TEST(RgbToNv21Test, KnownColoursGiveTheirYuvInEveryByteOrder) {
  // The fields follow the NV21 chroma order, V before U, as the expected bytes below do.
  struct Case {
    int r, g, b;
    uint8_t y, v, u;
  };
  const Case cases[] = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {255, 0, 0, 82, 240, 88},
  };
  for (const RgbFormat& format : kRgbFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + " " + std::to_string(c.r) + "," +
                   std::to_string(c.g) + "," + std::to_string(c.b));
      // Four equal pixels form one 2x2 block, so the output is four luma bytes and a single pair:
      // six bytes.
      const Bytes src = SolidImage(format, c.r, c.g, c.b, 4);
      Bytes dst(6);
      format.convert(src.data(), dst.data(), 2, 2);
      EXPECT_EQ(dst, (Bytes{c.y, c.y, c.y, c.y, c.v, c.u}));
    }
  }
}

TEST(RgbToNv21Test, OddEdgesCarryOnlyTheirOwnShares) {
  // A 3x1 white row: the last pair holds one share (V = U = 32 + ((112*255 - 112*255 + 128)
  // >> 10) = 32) and the first pair two.
  const Bytes src = SolidImage(kRgbFormats[0], 255, 255, 255, 3);
  // Three luma bytes and two pairs. The absent second row and fourth column are not filled in from
  // their neighbours, so white gives 2 * 32 = 64 and 32 here where a full block gives 128.
  Bytes dst(3 + 4);
  Utility::ConvertABGR8888ToYUV420SP(src.data(), dst.data(), 3, 1);
  EXPECT_EQ(dst, (Bytes{235, 235, 235, 64, 64, 32, 32}));
}

TEST(RgbToNv21Test, NonPositiveSizesWriteNothing) {
  const Bytes src(64, 0x80);
  Bytes dst(64, 0xEE);
  Utility::ConvertARGB8888ToYUV420SP(src.data(), dst.data(), 0, 4);
  // A negative height must be caught before it takes part in any size calculation; as a size_t it
  // would become huge.
  Utility::ConvertRGB565ToYUV420SP(src.data(), dst.data(), 4, -2);
  EXPECT_EQ(dst, Bytes(64, 0xEE));
}

TEST(ConvertABGRPlaneToDataTest, DropsRowPadding) {
  // Three rows of 5 pixels at 4 bytes, followed by 7 bytes of padding: a stride of 27, of which
  // the first 20 are kept. The last row has its padding too.
  const Bytes src = RandomBytes(3 * (5 * 4 + 7), 3);
  Bytes dst(3 * 5 * 4);
  Utility::ConvertABGRPlaneToData(src.data(), dst.data(), 5, 3, 4, 7);
  Bytes expected;
  for (int row = 0; row < 3; ++row) {
    expected.insert(expected.end(), src.begin() + row * 27, src.begin() + row * 27 + 20);
  }
  EXPECT_EQ(dst, expected);
}

// --- Planar and semi-planar reorderings ---

struct Reordering {
  const char* name;
  void (*convert)(const uint8_t*, uint8_t*, int, int);
  // Chroma byte k of the planes (L + k) or pairs written from which source chroma byte.
  size_t (*source)(size_t k, size_t quarter);
};

// In all these maps k counts chroma bytes of the output, and the result is an offset into the
// source chroma. With q = 4, k = 3 is the second byte of pair 1, taken from plane two at 4 + 1 =
// 5.
size_t FromPlanarToPairs(size_t k, size_t q) { return k % 2 == 0 ? k / 2 : q + k / 2; }
size_t FromPairsToPlanar(size_t k, size_t q) { return k < q ? 2 * k : 2 * (k - q) + 1; }
// NV21 stores V before U while I420 starts with the U plane, so the first plane takes the odd
// source bytes: k = 0 reads byte 1.
size_t FromNv21ToI420(size_t k, size_t q) { return k < q ? 2 * k + 1 : 2 * (k - q); }
size_t FromYv12ToI420(size_t k, size_t q) { return k < q ? q + k : k - q; }
// Swaps the two bytes of a pair and so does not depend on the plane size; the unnamed parameter
// only keeps the signature the table needs.
size_t FromNv21ToNv12(size_t k, size_t) { return k % 2 == 0 ? k + 1 : k - 1; }
size_t FromYv12ToNv12(size_t k, size_t q) { return k % 2 == 0 ? q + k / 2 : k / 2; }

const Reordering kReorderings[] = {
    {"Planar2SemiPlanar", Utility::Planar2SemiPlanar, FromPlanarToPairs},
    {"SemiPlanar2Planar", Utility::SemiPlanar2Planar, FromPairsToPlanar},
    {"Nv212Planar", Utility::Nv212Planar, FromNv21ToI420},
    {"YV122YuvPlanar", Utility::YV122YuvPlanar, FromYv12ToI420},
    {"NV212SemiPlanar", Utility::NV212SemiPlanar, FromNv21ToNv12},
    {"YV122SemiPlanar", Utility::YV122SemiPlanar, FromYv12ToNv12},
};

// Odd sizes too: nothing is meaningful there, but everything stays in bounds (9 pixels give
// a planar image one byte larger than (W*H)/2*3).
const Size kYuvSizes[] = {{2, 2}, {4, 2}, {62, 4},    {64, 64},    {66, 34},
                          {3, 3}, {5, 3}, {640, 480}, {1922, 1082}};

void ExpectEveryReorderingMatchesTheReference() {
  unsigned seed = 100;
  for (const Reordering& reordering : kReorderings) {
    for (const Size& size : kYuvSizes) {
      SCOPED_TRACE(std::string(reordering.name) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const size_t luma = static_cast<size_t>(size.width) * size.height;
      // Rounds down, unlike the RGB converters' layout: 5x3 has 15 luma bytes and 3 per chroma
      // plane, 21 in all, where Nv21Size gives 27.
      const size_t quarter = luma / 4;
      const Bytes src = RandomBytes(luma + 2 * quarter, seed++);
      Bytes dst(src.size() + 8, 0xEE);
      reordering.convert(src.data(), dst.data(), size.width, size.height);
      Bytes expected(src.begin(), src.begin() + luma);
      for (size_t k = 0; k < 2 * quarter; ++k) {
        expected.push_back(src[luma + reordering.source(k, quarter)]);
      }
      // The 8 extra bytes must still hold the filler, which catches a vector store that runs past
      // the image.
      expected.resize(dst.size(), 0xEE);
      ASSERT_EQ(dst, expected);
    }
  }
}

TEST(ReorderingTest, MatchesTheReferenceOnRandomImages) {
  ExpectEveryReorderingMatchesTheReference();
}

TEST(ReorderingTest, EveryPathOfThisProcessorMatchesTheReference) {
  ForEachYuvPathOfThisProcessor(ExpectEveryReorderingMatchesTheReference);
}

TEST(ReorderingTest, EveryPathReadsOnlyTheImage) {
  // Chroma planes of 1, 17, 561 and 960 bytes: tails, and vector steps ending at the end.
  const Size sizes[] = {{2, 2}, {34, 2}, {66, 34}, {640, 6}};
  ForEachYuvPathOfThisProcessor([&] {
    for (const Reordering& reordering : kReorderings) {
      for (const Size& size : sizes) {
        for (GuardedBytes::Edge edge : {GuardedBytes::kStart, GuardedBytes::kEnd}) {
          SCOPED_TRACE(std::string(reordering.name) + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " edge " + std::to_string(edge));
          const size_t luma = static_cast<size_t>(size.width) * size.height;
          const size_t quarter = luma / 4;
          const Bytes bytes = RandomBytes(luma + 2 * quarter, 6);
          const GuardedBytes src(bytes, edge);
          ASSERT_NE(src.data(), nullptr);
          Bytes dst(bytes.size());
          reordering.convert(src.data(), dst.data(), size.width, size.height);
          Bytes expected(bytes.begin(), bytes.begin() + luma);
          for (size_t k = 0; k < 2 * quarter; ++k) {
            expected.push_back(bytes[luma + reordering.source(k, quarter)]);
          }
          EXPECT_EQ(dst, expected);
        }
      }
    }
  });
}

TEST(ReorderingTest, RoundTripsAndAgreements) {
  const int w = 640, h = 360;
  const Bytes nv21 = RandomBytes(w * h * 3 / 2, 7);
  Bytes semi(nv21.size()), planar(nv21.size()), back(nv21.size());
  // The round trip holds whichever chroma component comes first: the first byte of a pair goes to
  // the first plane and returns from there.
  Utility::SemiPlanar2Planar(nv21.data(), planar.data(), w, h);
  Utility::Planar2SemiPlanar(planar.data(), back.data(), w, h);
  EXPECT_EQ(back, nv21);

  // Nv212Planar is SemiPlanar2Planar with the two chroma planes swapped.
  Bytes i420(nv21.size());
  Utility::Nv212Planar(nv21.data(), i420.data(), w, h);
  const size_t luma = w * h, q = luma / 4;
  std::swap_ranges(planar.begin() + luma, planar.begin() + luma + q, planar.begin() + luma + q);
  EXPECT_EQ(i420, planar);

  // NV21 to NV12 in place gives what it gives between two buffers.
  Utility::NV212SemiPlanar(nv21.data(), semi.data(), w, h);
  Bytes inPlace = nv21;
  // With source and destination the same, both bytes of a pair have to be read before either is
  // overwritten; otherwise one value would appear twice.
  Utility::NV212SemiPlanar(inPlace.data(), inPlace.data(), w, h);
  EXPECT_EQ(inPlace, semi);
}

TEST(ReorderingTest, ScratchBufferFollowsTheImageSize) {
  // Sized for the larger of the two calls; the 640x480 call uses only the front part.
  Bytes src = RandomBytes(1280 * 720 * 3 / 2, 9);
  Bytes dst(src.size());
  Utility::NV212SemiPlanar(src.data(), dst.data(), 640, 480);
  // yuvPlanar is shared state that describes the latest call, so it is checked between the two:
  // 640 * 480 = 307200 here, 1280 * 720 = 921600 after the second.
  EXPECT_EQ(yuvPlanar, 307200);
  Utility::YV122SemiPlanar(src.data(), dst.data(), 1280, 720);
  EXPECT_EQ(yuvPlanar, 921600);
}

TEST(ReorderingTest, ScratchBufferThatCannotExistLeavesDstUntouched) {
  // 70000 x 70000 pixels need a scratch buffer beyond what yuvPlanar can describe.
  const Bytes src(16, 1);
  Bytes dst(16, 0xEE);
  // 70000 * 70000 is 4.9 billion, beyond a 32-bit int. The buffers hold only 16 bytes, so the call
  // has to give up before it reads or writes pixels.
  Utility::NV212SemiPlanar(src.data(), dst.data(), 70000, 70000);
  Utility::YV122SemiPlanar(src.data(), dst.data(), 70000, 70000);
  EXPECT_EQ(dst, Bytes(16, 0xEE));
  EXPECT_EQ(yuvPlanar, 0);
}

// --- Rotation ---

// Follows the column and row order of each direction byte by byte.
Bytes ReferenceRotate(const Bytes& src, int w, int h, int type) {
  Bytes dst;
  const int luma = w * h;
  if (type == 1) {
    // Type 1 turns clockwise: the columns go left to right, each read from the bottom row up, and
    // become the output rows.
    for (int c = 0; c < w; ++c)
      for (int r = h - 1; r >= 0; --r) dst.push_back(src[r * w + c]);
    // Pairs move as a unit, so V and U keep their order. For an odd width the last pair takes its
    // second byte from beyond the row: with w = 5, j = 4 also reads offset 5 of that row.
    for (int j = 0; j < w; j += 2)
      for (int r = h / 2 - 1; r >= 0; --r) {
        dst.push_back(src[luma + r * w + j]);
        dst.push_back(src[luma + r * w + j + 1]);
      }
  } else {
    for (int c = w - 1; c >= 0; --c)
      for (int r = 0; r < h; ++r) dst.push_back(src[r * w + c]);
    // Counts pairs instead of testing j, because an odd width brings j below zero: w = 5 gives 3,
    // 1, -1. At r = 0 the last of these reads the final luma byte, which is still inside the
    // image.
    for (int n = 0, j = w - 2; n < (w - 1) / 2 + 1; ++n, j -= 2)
      for (int r = 0; r < h / 2; ++r) {
        dst.push_back(src[luma + r * w + j]);
        dst.push_back(src[luma + r * w + j + 1]);
      }
  }
  return dst;
}

void ExpectBothDirectionsMatchTheReference() {
  // Odd sizes too: their chroma is meaningless but must be read and written in bounds.
  const Size sizes[] = {{2, 2},   {4, 2},   {6, 4},     {18, 34},     {5, 4},      {17, 9},
                        {33, 17}, {40, 12}, {640, 480}, {1920, 1080}, {1080, 1920}};
  unsigned seed = 200;
  for (int type : {0, 1}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(type) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const int luma = size.width * size.height;
      // The layout of the RGB converters: ((H+1)/2) rows of ((W+1)/2) pairs.
      const Bytes src =
          RandomBytes(luma + (size.width + 1) / 2 * 2 * ((size.height + 1) / 2), seed++);
      Bytes dst(src.size() + 8, 0xEE);
      Utility::SemiPlanarRotate90(src.data(), dst.data(), size.width, size.height,
                                  static_cast<CameraType>(type));
      Bytes expected = ReferenceRotate(src, size.width, size.height, type);
      // An odd height leaves the reference shorter than the source, and the difference must stay
      // filler. 17x9 has 153 luma bytes and 4 chroma rows of 18, 225 in all, so 26 of the 251
      // destination bytes remain 0xEE.
      expected.resize(dst.size(), 0xEE);
      ASSERT_EQ(dst, expected);
    }
  }
}

TEST(SemiPlanarRotate90Test, MatchesTheReferenceInBothDirections) {
  ExpectBothDirectionsMatchTheReference();
}

TEST(SemiPlanarRotate90Test, EveryPathOfThisProcessorMatchesTheReference) {
  ForEachYuvPathOfThisProcessor(ExpectBothDirectionsMatchTheReference);
}

TEST(SemiPlanarRotate90Test, EveryPathReadsOnlyTheImage) {
  // Clockwise reads the rows bottom-up, so both ends of the image meet a tile's edge.
  const Size sizes[] = {{17, 9}, {40, 12}, {48, 32}, {640, 48}};
  ForEachYuvPathOfThisProcessor([&] {
    for (int type : {0, 1}) {
      for (const Size& size : sizes) {
        for (GuardedBytes::Edge edge : {GuardedBytes::kStart, GuardedBytes::kEnd}) {
          SCOPED_TRACE(std::to_string(type) + " " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " edge " + std::to_string(edge));
          const Bytes bytes = RandomBytes(
              size.width * size.height + (size.width + 1) / 2 * 2 * ((size.height + 1) / 2), 7);
          const GuardedBytes src(bytes, edge);
          ASSERT_NE(src.data(), nullptr);
          Bytes dst(bytes.size());
          Utility::SemiPlanarRotate90(src.data(), dst.data(), size.width, size.height,
                                      static_cast<CameraType>(type));
          const Bytes expected = ReferenceRotate(bytes, size.width, size.height, type);
          dst.resize(expected.size());  // an odd height leaves a chroma row unwritten
          EXPECT_EQ(dst, expected);
        }
      }
    }
  });
}

TEST(SemiPlanarRotate90Test, FourByTwoImage) {
  // Luma rows 0 1 2 3 / 4 5 6 7, chroma pairs (a b) (c d).
  const Bytes src = {0, 1, 2, 3, 4, 5, 6, 7, 'a', 'b', 'c', 'd'};
  Bytes dst(12);
  // Clockwise output starts with the left column from the bottom, 4 then 0; counter-clockwise
  // starts with the right column from the top, 3 then 7. The single chroma row keeps its pair
  // order in the first case and reverses it in the second.
  Utility::SemiPlanarRotate90(src.data(), dst.data(), 4, 2, Utility::CAMERA_TYPE_CLOCKWISE);
  EXPECT_EQ(dst, (Bytes{4, 0, 5, 1, 6, 2, 7, 3, 'a', 'b', 'c', 'd'}));
  Utility::SemiPlanarRotate90(src.data(), dst.data(), 4, 2, Utility::CAMERA_TYPE_COUNTER_CLOCKWISE);
  EXPECT_EQ(dst, (Bytes{3, 7, 2, 6, 1, 5, 0, 4, 'c', 'd', 'a', 'b'}));

  Bytes untouched(12, 0xEE);
  // The value 2 is neither direction, and the next call has no width. Both must return without
  // writing.
  Utility::SemiPlanarRotate90(src.data(), untouched.data(), 4, 2, static_cast<CameraType>(2));
  Utility::SemiPlanarRotate90(src.data(), untouched.data(), 0, 2, Utility::CAMERA_TYPE_CLOCKWISE);
  EXPECT_EQ(untouched, Bytes(12, 0xEE));
}

}  // namespace
