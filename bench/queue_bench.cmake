# SPDX-License-Identifier: BSD-3-Clause
# Frame queue throughput, allocations per frame and the cost of a GOP drop.
add_executable(queue_bench ${CMAKE_CURRENT_SOURCE_DIR}/queue_bench.cpp
                           ${CMAKE_CURRENT_SOURCE_DIR}/support/allocation_counter.cpp)
target_include_directories(queue_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(queue_bench PRIVATE rate_control benchmark::benchmark)
