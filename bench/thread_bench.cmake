# SPDX-License-Identifier: BSD-3-Clause
# Message-thread throughput, delayed-post latency and the allocations of a periodic timer.
add_executable(thread_bench ${CMAKE_CURRENT_LIST_DIR}/thread_bench.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/support/allocation_counter.cpp)
target_include_directories(thread_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(thread_bench PRIVATE rate_control benchmark::benchmark)
