# SPDX-License-Identifier: BSD-3-Clause
# Cross-building for 32-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Floating point in SSE2 registers, as on 64-bit: the x87 unit keeps intermediate results in 80
# bits, so a ratio or a product compared against a threshold can land on the other side of it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
