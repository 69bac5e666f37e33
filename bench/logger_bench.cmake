# SPDX-License-Identifier: BSD-3-Clause
# logger_bench: lines per second through the file writer against spdlog's file sink, both
# flushing every line.
find_package(spdlog REQUIRED)
add_executable(logger_bench ${CMAKE_CURRENT_SOURCE_DIR}/logger_bench.cpp)
target_link_libraries(logger_bench PRIVATE rate_control benchmark::benchmark spdlog::spdlog)
