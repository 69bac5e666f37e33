# SPDX-License-Identifier: BSD-3-Clause
# amf0_bench: the AMF0 codec against librtmp's AMF functions on the same bytes.
pkg_check_modules(LIBRTMP REQUIRED IMPORTED_TARGET librtmp)
add_executable(amf0_bench ${CMAKE_CURRENT_SOURCE_DIR}/amf0_bench.cpp)
target_link_libraries(amf0_bench PRIVATE rate_control benchmark::benchmark PkgConfig::LIBRTMP)
