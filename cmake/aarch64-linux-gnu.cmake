# SPDX-License-Identifier: BSD-3-Clause
# Cross-building for arm64 Linux with Debian's aarch64-linux-gnu compiler against the arm64
# builds of the dependencies (Debian's multiarch: /usr/lib/aarch64-linux-gnu beside the host's
# libraries, shared headers in /usr/include). The programs run under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(RATE_CONTROL_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${RATE_CONTROL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RATE_CONTROL_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RATE_CONTROL_CROSS_TRIPLET})
# pkg-config reads the arm64 modules only (and the architecture-independent ones).
set(ENV{PKG_CONFIG_LIBDIR}
    /usr/lib/${RATE_CONTROL_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The arm64 loader and libraries sit at their multiarch paths on the host (libc6:arm64 comes
# with the dependencies), so qemu needs no separate root (-L).
find_program(RATE_CONTROL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(RATE_CONTROL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RATE_CONTROL_QEMU})
endif()
