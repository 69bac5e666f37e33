// SPDX-License-Identifier: BSD-3-Clause
// The pixel converters on a 1920x1080 image against libyuv and libswscale doing the same
// conversion, and a memcpy of the bytes each conversion reads and writes.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "rate_control/media/pixel_convert.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLuma = kWidth * kHeight;
// In 4:2:0 each of the two chroma components has a quarter of the luma samples. That gives
// 2,073,600 + 2 * 518,400 = 3,110,400 bytes.
constexpr int kYuv = kLuma / 2 * 3;
constexpr int kArgb = kLuma * 4;

std::vector<uint8_t> RandomBytes(size_t size) {
  // The fixed seed gives the same bytes on each call with the same size, so rival converters work
  // on identical images.
  std::mt19937 random(8);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Runs one swscale conversion of the whole image per iteration.
void RunSwscale(benchmark::State& state, AVPixelFormat from, AVPixelFormat to, size_t srcBytes) {
  const std::vector<uint8_t> src = RandomBytes(srcBytes);
  // Sized for a 4:2:0 image, so `to` must be such a format, and srcBytes must match the size of a
  // `from` image.
  std::vector<uint8_t> dst(kYuv);
  // Source and destination have the same dimensions, so the picture is converted and not scaled.
  SwsContext* context = sws_getContext(kWidth, kHeight, from, kWidth, kHeight, to, SWS_POINT,
                                       nullptr, nullptr, nullptr);
  if (context == nullptr) {
    state.SkipWithError("sws_getContext failed");
    return;
  }
  uint8_t* srcPlanes[4] = {};
  int srcStrides[4] = {};
  uint8_t* dstPlanes[4] = {};
  int dstStrides[4] = {};
  // Only fills in plane pointers and strides; no pixels are copied. Alignment 1 means rows without
  // padding, the same packed layout the other converters are given.
  av_image_fill_arrays(srcPlanes, srcStrides, src.data(), from, kWidth, kHeight, 1);
  av_image_fill_arrays(dstPlanes, dstStrides, dst.data(), to, kWidth, kHeight, 1);
  for (auto _ : state) {
    sws_scale(context, srcPlanes, srcStrides, 0, kHeight, dstPlanes, dstStrides);
    benchmark::DoNotOptimize(dst.data());
  }
  sws_freeContext(context);
}

void BM_ArgbToNv21(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kArgb);
  std::vector<uint8_t> dst(kYuv);
  for (auto _ : state) {
    Utility::ConvertARGB8888ToYUV420SP(src.data(), dst.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_LibyuvArgbToNv21(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kArgb);
  std::vector<uint8_t> dst(kYuv);
  for (auto _ : state) {
    // NV21 keeps V and U interleaved in one plane after the luma. A chroma row has 960 pairs, so
    // its stride is 1920 bytes, the same as a luma row.
    libyuv::ARGBToNV21(src.data(), kWidth * 4, dst.data(), kWidth, dst.data() + kLuma, kWidth,
                       kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_SwscaleArgbToNv21(benchmark::State& state) {
  // libyuv names ARGB after the little-endian word, while FFmpeg names BGRA after the order in
  // memory. Both mean the bytes B, G, R, A, so this is the same input as in the libyuv run.
  RunSwscale(state, AV_PIX_FMT_BGRA, AV_PIX_FMT_NV21, kArgb);
}

void BM_Nv21ToI420(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kYuv);
  std::vector<uint8_t> dst(kYuv);
  for (auto _ : state) {
    Utility::Nv212Planar(src.data(), dst.data(), kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_LibyuvNv21ToI420(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kYuv);
  std::vector<uint8_t> dst(kYuv);
  uint8_t* u = dst.data() + kLuma;
  // The planes lie back to back: U takes 518,400 bytes after the luma, and V takes the same up to
  // the end of dst.
  uint8_t* v = u + kLuma / 4;
  for (auto _ : state) {
    // The source chroma stride is the full width because the pairs are interleaved; each separate
    // output plane needs only half, 960 bytes.
    libyuv::NV21ToI420(src.data(), kWidth, src.data() + kLuma, kWidth, dst.data(), kWidth, u,
                       kWidth / 2, v, kWidth / 2, kWidth, kHeight);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_SwscaleNv21ToI420(benchmark::State& state) {
  RunSwscale(state, AV_PIX_FMT_NV21, AV_PIX_FMT_YUV420P, kYuv);
}

void BM_SemiPlanarRotate90(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kYuv);
  std::vector<uint8_t> dst(kYuv);
  for (auto _ : state) {
    Utility::SemiPlanarRotate90(src.data(), dst.data(), kWidth, kHeight,
                                Utility::CAMERA_TYPE_CLOCKWISE);
    benchmark::DoNotOptimize(dst.data());
  }
}

void BM_LibyuvNv12Rotate90(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kYuv);
  std::vector<uint8_t> dst(kYuv);
  uint8_t* u = dst.data() + kLuma;
  uint8_t* v = u + kLuma / 4;
  for (auto _ : state) {
    // Width and height describe the source. The turned image is 1080 wide and 1920 high, so the
    // output strides are 1080 for luma and 540 for chroma. A chroma plane still has 540 * 960 =
    // 518,400 bytes, so the u and v offsets stay valid. The result is planar, since libyuv splits
    // the chroma while rotating.
    libyuv::NV12ToI420Rotate(src.data(), kWidth, src.data() + kLuma, kWidth, dst.data(), kHeight, u,
                             kHeight / 2, v, kHeight / 2, kWidth, kHeight, libyuv::kRotate90);
    benchmark::DoNotOptimize(dst.data());
  }
}

// The floor: a copy of one 1920x1080 4:2:0 image, the bytes every conversion above writes
// (and NV21 to I420 reads); its byte rate gives the floor for the larger ARGB reads too.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<uint8_t> src = RandomBytes(kYuv);
  std::vector<uint8_t> dst(kYuv);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kYuv);
    benchmark::DoNotOptimize(dst.data());
  }
  // The cast comes before the multiplication because an int would overflow from 691 iterations on.
  // Each copied byte is counted once, not once for the read and again for the write.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kYuv);
}

}  // namespace

BENCHMARK(BM_ArgbToNv21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvArgbToNv21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwscaleArgbToNv21)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Nv21ToI420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvNv21ToI420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SwscaleNv21ToI420)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SemiPlanarRotate90)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibyuvNv12Rotate90)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
