// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// What the processor running the library can execute beyond the compiler's baseline, found
/// once per process. The converters pick their vector code from it.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_CPU_FEATURES_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_CPU_FEATURES_H

namespace kelda {

/// Instruction-set extensions the processor offers.
struct CpuFeatures {
  bool sse2 = false;    ///< x86: 16-byte integer vectors
  bool ssse3 = false;   ///< x86: byte shuffles and multiply-add of byte pairs
  bool avx2 = false;    ///< x86: 32-byte integer vectors (with the OS saving their registers)
  bool avx512 = false;  ///< x86: 64-byte vectors with byte lanes, byte permutes and byte
                        ///< dot products (AVX-512 BW, VBMI, VNNI; the OS saving them)
  bool neon = false;    ///< arm64: 16-byte integer vectors (Advanced SIMD)
};

/// The features of this processor; all false on other architectures. Any thread.
const CpuFeatures& DetectedCpuFeatures();

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_CPU_FEATURES_H
