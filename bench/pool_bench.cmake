# SPDX-License-Identifier: BSD-3-Clause
# pool_bench: one GetSafeData/SelfRelease cycle of a SafeDataPool and its heap allocations.
add_executable(pool_bench ${CMAKE_CURRENT_SOURCE_DIR}/pool_bench.cpp
                          ${CMAKE_CURRENT_SOURCE_DIR}/support/allocation_counter.cpp)
target_include_directories(pool_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(pool_bench PRIVATE rate_control benchmark::benchmark)
