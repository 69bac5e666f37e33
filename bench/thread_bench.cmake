# Message-thread throughput and delayed-post latency.
add_executable(thread_bench ${CMAKE_CURRENT_LIST_DIR}/thread_bench.cpp)
target_link_libraries(thread_bench PRIVATE rate_control benchmark::benchmark)
