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
