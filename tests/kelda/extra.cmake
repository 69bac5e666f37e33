# The tool's tests run the kelda executable on the bundled samples.
add_dependencies(${TEST_TARGET} kelda)
target_compile_definitions(${TEST_TARGET} PRIVATE
  KELDA_TOOL_PATH="$<TARGET_FILE:kelda>"
  KELDA_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
# The push tests read the server's recordings with the tool's FLV file walker.
target_sources(${TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/kelda/flv_file.cpp)
target_include_directories(${TEST_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tools/kelda)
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
