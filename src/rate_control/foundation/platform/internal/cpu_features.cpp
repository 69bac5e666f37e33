// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/platform/internal/cpu_features.h"

namespace kelda {

namespace {

CpuFeatures Detect() {
  CpuFeatures features;
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
  // Reads CPUID and, for AVX2, whether the OS saves the 32-byte registers. (Asked at the first
  // call, not by a loader-resolved ifunc, which would run before a sanitizer's runtime is up.)
  __builtin_cpu_init();
  features.sse2 = __builtin_cpu_supports("sse2");
  features.ssse3 = __builtin_cpu_supports("ssse3");
  features.avx2 = __builtin_cpu_supports("avx2");
  features.avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni");
#endif
  return features;
}

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace kelda
