# SPDX-License-Identifier: BSD-3-Clause
# Cross-building for Windows with Debian's mingw-w64 (posix thread model). The toolchain file
# of each processor (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake) sets CMAKE_SYSTEM_PROCESSOR
# and includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(RATE_CONTROL_MINGW_TRIPLET ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${RATE_CONTROL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RATE_CONTROL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RATE_CONTROL_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${RATE_CONTROL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The tests run under Wine: its 64-bit loader for 64-bit programs, the 32-bit one for the others.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  set(RATE_CONTROL_WINE_LOADER wine64)
else()
  set(RATE_CONTROL_WINE_LOADER wine)
endif()
find_program(RATE_CONTROL_WINE NAMES ${RATE_CONTROL_WINE_LOADER} PATHS /usr/lib/wine
             NO_DEFAULT_PATH)
if(RATE_CONTROL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RATE_CONTROL_WINE})
endif()
# Test programs carry their C++ runtime, so Wine needs no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
