# SPDX-License-Identifier: BSD-3-Clause
# flv_bench: FlvTagDemuxer against libavformat's FLV demuxer (av_read_frame loop) on the same
# ~10 MB FLV file, made once by tests/data/flv/make_fixtures.sh into the build tree.
pkg_check_modules(FLV_BENCH_LAVF REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)

set(FLV_BENCH_FILE ${CMAKE_CURRENT_BINARY_DIR}/flv_bench.flv)
add_custom_command(
  OUTPUT ${FLV_BENCH_FILE}
  COMMAND ${PROJECT_SOURCE_DIR}/tests/data/flv/make_fixtures.sh bench ${FLV_BENCH_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/tests/data/flv/make_fixtures.sh
  COMMENT "Making the FLV benchmark file with ffmpeg")
add_custom_target(flv_bench_data DEPENDS ${FLV_BENCH_FILE})

add_executable(flv_bench ${CMAKE_CURRENT_LIST_DIR}/flv_bench.cpp)
target_link_libraries(flv_bench PRIVATE rate_control benchmark::benchmark
                      PkgConfig::FLV_BENCH_LAVF)
target_compile_definitions(flv_bench PRIVATE FLV_BENCH_FILE="${FLV_BENCH_FILE}")
add_dependencies(flv_bench flv_bench_data)
