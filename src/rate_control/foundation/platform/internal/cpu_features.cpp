// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/platform/internal/cpu_features.h"

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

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
#elif defined(__aarch64__) && defined(__linux__)
  // The hardware-capability bits the kernel found.
  features.neon = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#elif defined(__aarch64__)
  // Advanced SIMD is part of every arm64 processor that runs a general-purpose OS.
  features.neon = true;
#endif
  return features;
}

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

}  // namespace kelda
