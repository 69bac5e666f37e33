# SPDX-License-Identifier: BSD-3-Clause
# The tool's tests run the kelda executable on the bundled samples; under an emulator, through
# a script that starts it there (the tests exec it, and the host cannot run it directly).
add_dependencies(${TEST_TARGET} kelda)
set(KELDA_TOOL $<TARGET_FILE:kelda>)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(KELDA_TOOL ${CMAKE_CURRENT_BINARY_DIR}/emulated/kelda)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
  file(GENERATE OUTPUT ${KELDA_TOOL}
       CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:kelda>' \"$@\"\n"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endif()
target_compile_definitions(${TEST_TARGET} PRIVATE
  KELDA_TOOL_PATH="${KELDA_TOOL}"
  KELDA_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
# The tool's core is tested on its own (controllers, statistics, summaries), and the push tests
# read the server's recordings with its FLV file walker.
target_link_libraries(${TEST_TARGET} PRIVATE kelda_core)
if(RATE_CONTROL_SANITIZE)
  target_compile_definitions(${TEST_TARGET} PRIVATE KELDA_TESTS_SANITIZED=1)
endif()
# --report-url goes to the monitor tests' log-service stand-in.
pkg_check_modules(RC_KELDA_TEST_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_sources(${TEST_TARGET} PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/loopback_service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/http_test_server.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/monitor/support/report_decoder.cpp)
target_link_libraries(${TEST_TARGET} PRIVATE PkgConfig::RC_KELDA_TEST_CRYPTO)
# The push and play tests stream in real time to a server started for each.
set(SLOW_TESTS "PushCommandTest.*:PushReconnectTest.*:PushInputTest.*:PlayCommandTest.*:PushRtmpsTest.*")
# What the cross builds' tests under qemu cannot do.
foreach(test PushCommandTest.LibraryControllerFollowsAStepDownAndKeepsTheViewerCloser
             PushCommandTest.ReportsStartBufferingAndStopToTheLogService
             PushRtmpsTest.LibraryControllerFollowsAStepDownOverTls
             PushReconnectTest.ALinkThatFallsTo50KbpsIsRiddenOutNotCountedAsLost)
  skip_under_emulator(${test}
    "its link is the socket's pacing rate (SO_MAX_PACING_RATE), which qemu-user does not emulate")
endforeach()
skip_under_emulator(PushReconnectTest.TwentyRestartsInOneSessionLeaveNothingBehind
  "it counts the process's threads in /proc, where qemu-user adds threads of its own")
foreach(test APushBelowTheStreamsRateStallsAndTheMonitorReportsIt
             ABacklogBeyondTheLatencyBoundIsSkipped)
  skip_under_emulator(PlayCommandTest.${test}
    "its source's link is the socket's pacing rate, which qemu-user does not emulate")
endforeach()
skip_under_emulator(PushCommandTest.AdaptiveHoldsTheStartRateOverADelayedLink
  "it measures the rate a live libx264 encoder holds in real time, which qemu runs too slowly")
skip_under_emulator(FlvCommandTest.TagListTakesNoMemoryPerTag
  "its data limit (ulimit -d) would hold the emulator's translated-code buffer too")
