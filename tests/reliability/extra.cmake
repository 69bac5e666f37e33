# SPDX-License-Identifier: BSD-3-Clause
# The allocation-failure harness replaces operator new for this executable only, and sends
# monitor reports to a log-service stand-in of the monitor tests.
target_sources(${TEST_TARGET} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/reliability/support/failing_allocator.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/loopback_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/http_test_server.cpp)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::RC_MONITOR_TEST_CRYPTO)
# The sweep fails every allocation of each scenario in turn.
set(SLOW_TESTS "AllocationFailure.*")
