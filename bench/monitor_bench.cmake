# SPDX-License-Identifier: BSD-3-Clause
# monitor_bench: how fast one push monitor builds and delivers reports to a local log service,
# and whether its memory stays flat. The log service is the monitor tests' own server.
pkg_check_modules(RC_MONITOR_BENCH_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
add_executable(monitor_bench
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/monitor/support/loopback_service.cpp
  ${PROJECT_SOURCE_DIR}/tests/monitor/support/http_test_server.cpp)
target_include_directories(monitor_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(monitor_bench PRIVATE rate_control benchmark::benchmark
                      PkgConfig::RC_MONITOR_BENCH_CRYPTO)
