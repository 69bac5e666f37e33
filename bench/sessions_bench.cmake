# SPDX-License-Identifier: BSD-3-Clause
# sessions_bench: N publishing sessions in one process against a log service in a child
# process: CPU, resident memory, threads and descriptors per session, and their growth.
pkg_check_modules(RC_SESSIONS_BENCH_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
add_executable(sessions_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/sessions_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/monitor/support/loopback_service.cpp
  ${PROJECT_SOURCE_DIR}/tests/monitor/support/http_test_server.cpp)
target_include_directories(sessions_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(sessions_bench PRIVATE rate_control benchmark::benchmark
                      PkgConfig::RC_SESSIONS_BENCH_CRYPTO)
