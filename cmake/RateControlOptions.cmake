# SPDX-License-Identifier: BSD-3-Clause
# Compiler flags shared by every target of the project.
add_compile_options(-Wall -Wextra)
if(MINGW)
  # The C99 printf family (%zu, %lld) in place of the system's older one.
  add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
endif()

if(RATE_CONTROL_SANITIZE)
  add_compile_options(-fsanitize=${RATE_CONTROL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RATE_CONTROL_SANITIZE})
endif()

if(RATE_CONTROL_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RATE_CONTROL_BUILD_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage for the library; the fuzz targets themselves link libFuzzer.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

option(RATE_CONTROL_THREAD_SAFETY "Clang's thread-safety analysis, its findings as errors" OFF)
if(RATE_CONTROL_THREAD_SAFETY)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RATE_CONTROL_THREAD_SAFETY needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-Wthread-safety -Werror)
endif()
