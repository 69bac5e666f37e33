# The tool's tests run the kelda executable on the bundled samples.
add_dependencies(${TEST_TARGET} kelda)
target_compile_definitions(${TEST_TARGET} PRIVATE
  KELDA_TOOL_PATH="$<TARGET_FILE:kelda>"
  KELDA_SAMPLES_DIR="${PROJECT_SOURCE_DIR}/samples")
