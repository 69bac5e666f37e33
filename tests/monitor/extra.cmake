# SPDX-License-Identifier: BSD-3-Clause
# The monitor tests run against real peers on 127.0.0.1 (support/: our own servers and proxy,
# and Debian's tinyproxy) and decode report tokens with OpenSSL independently of the library.
pkg_check_modules(RC_MONITOR_TEST_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_sources(${TEST_TARGET} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/loopback_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/http_test_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/connect_proxy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/tinyproxy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/report_decoder.cpp)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::RC_MONITOR_TEST_CRYPTO)
# What the cross builds' tests under qemu cannot do.
skip_under_emulator(TransportFixture.RequestsInFlightCostNoThreadAndLeaveNoDescriptor
  "it counts /proc/self/task just after a join, and qemu lists a joined thread a while longer")
