# SPDX-License-Identifier: BSD-3-Clause
# What a host gets from `cmake --install`: the layout, a consumer built with pkg-config and with
# find_package(rate_control), every public header compiling on its own (g++ and clang++), a
# host's own LOGI refused with the way out, and the examples built and run; from the Debian
# packages (package.deb); the ABI check's verdicts (package.abi_check); and the API reference
# (package.docs). A sanitized build is not a package a host would link, so these checks
# run in plain builds only.
if(NOT RATE_CONTROL_SANITIZE)
  foreach(check consumer headers log_macros examples)
    add_test(NAME package.${check}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/install_test.sh ${check}
                     ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                     ${CMAKE_CURRENT_BINARY_DIR}/package_${check})
  endforeach()
  add_test(NAME package.deb
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/deb_test.sh
                   ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/package_deb ${PROJECT_VERSION})
  set_tests_properties(package.deb PROPERTIES SKIP_RETURN_CODE 77)
  # The verdicts of the ABI check on libraries with known changes.
  add_test(NAME package.abi_check
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package/abi_check_test.sh ${PROJECT_SOURCE_DIR}
                   ${CMAKE_CURRENT_BINARY_DIR}/package_abi_check)
  # The API reference of the installed headers builds without a doxygen warning.
  if(TARGET docs)
    add_test(NAME package.docs
             COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target docs)
  endif()
endif()
