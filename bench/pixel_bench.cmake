# SPDX-License-Identifier: BSD-3-Clause
# pixel_bench: the pixel converters against libyuv and libswscale on 1920x1080 images, with a
# memcpy of the same bytes as the memory-bandwidth floor.
pkg_check_modules(PIXEL_BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale)
find_library(PIXEL_BENCH_LIBYUV yuv REQUIRED)
find_path(PIXEL_BENCH_LIBYUV_INCLUDE libyuv.h REQUIRED)

add_executable(pixel_bench ${CMAKE_CURRENT_LIST_DIR}/pixel_bench.cpp)
target_include_directories(pixel_bench PRIVATE ${PIXEL_BENCH_LIBYUV_INCLUDE})
target_link_libraries(pixel_bench PRIVATE rate_control benchmark::benchmark
                      PkgConfig::PIXEL_BENCH_SWSCALE ${PIXEL_BENCH_LIBYUV})
