# SPDX-License-Identifier: BSD-3-Clause
# resample_bench: the resampler's cost per 1024-sample frame against calling swr_convert
# directly.
pkg_check_modules(RESAMPLE_BENCH_SWR REQUIRED IMPORTED_TARGET libswresample libavutil)

add_executable(resample_bench ${CMAKE_CURRENT_LIST_DIR}/resample_bench.cpp)
target_link_libraries(resample_bench PRIVATE rate_control benchmark::benchmark
                      PkgConfig::RESAMPLE_BENCH_SWR)
