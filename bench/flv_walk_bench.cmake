# SPDX-License-Identifier: BSD-3-Clause
# flv_walk_bench: kelda flv's tag walk (the tool's analysis over the library's demuxer, with its
# in-memory log tap) on 1 M generated tags and on flv_bench's 10 MB file.
add_executable(flv_walk_bench ${CMAKE_CURRENT_LIST_DIR}/flv_walk_bench.cpp)
target_link_libraries(flv_walk_bench PRIVATE kelda_core rate_control benchmark::benchmark)
target_compile_definitions(flv_walk_bench PRIVATE
  FLV_BENCH_FILE="${CMAKE_CURRENT_BINARY_DIR}/flv_bench.flv"
  FLV_WALK_SAMPLE="${PROJECT_SOURCE_DIR}/samples/camera.flv")
add_dependencies(flv_walk_bench flv_bench_data)
