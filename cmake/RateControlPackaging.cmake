# SPDX-License-Identifier: BSD-3-Clause
# Debian packages from the build tree (`cpack -G DEB`, scripts/package.sh): one package per
# install component.
#   runtime      -> librate-control<major>  the shared library with its SONAME
#   development  -> librate-control-dev     headers, the .so link, pkg-config file, CMake package
#   tool         -> kelda                   the command-line tool
#   doc          -> librate-control-doc     the HTML API reference (when doxygen is there)
# The -dev package also carries the examples (examples/) in its documentation folder.
set(RATE_CONTROL_DEB_RUNTIME librate-control${PROJECT_VERSION_MAJOR})
set(RATE_CONTROL_DEB_DEVELOPMENT librate-control-dev)
set(RATE_CONTROL_DEB_TOOL kelda)
set(RATE_CONTROL_DEB_DOC librate-control-doc)
set(RATE_CONTROL_DEB_COMPONENTS runtime development tool)
if(TARGET docs)
  list(APPEND RATE_CONTROL_DEB_COMPONENTS doc)
endif()
# Debian revision of the packaging of one upstream version.
set(RATE_CONTROL_DEB_REVISION 1)
set(RATE_CONTROL_DEB_MAINTAINER "rate_control developers <rate-control@kelda.invalid>")

# The -dev package needs the -dev packages of every pkg-config module rate_control.pc names
# (pkg-config resolves Requires.private for --cflags too) and pkg-config itself, which the
# CMake package calls. Found from the files on this machine, so the list follows the modules.
function(rate_control_owning_package path out)
  execute_process(COMMAND dpkg-query -S ${path} OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(WARNING "no Debian package owns ${path}: librate-control-dev will not depend on it")
    set(owner "")
  endif()
  string(REGEX REPLACE "[:,].*" "" owner "${owner}")
  set(${out} ${owner} PARENT_SCOPE)
endfunction()

function(rate_control_dev_depends out)
  set(depends "")
  foreach(module IN LISTS RATE_CONTROL_PUBLIC_MODULES RATE_CONTROL_PRIVATE_MODULES)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --variable=pcfiledir ${module}
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    rate_control_owning_package(${dir}/${module}.pc owner)
    if(owner)
      list(APPEND depends ${owner})
    endif()
  endforeach()
  file(REAL_PATH ${PKG_CONFIG_EXECUTABLE} pkg_config)
  rate_control_owning_package(${pkg_config} owner)
  if(owner)
    list(APPEND depends ${owner})
  endif()
  list(REMOVE_DUPLICATES depends)
  list(SORT depends)
  list(JOIN depends ", " depends)
  set(${out} "${depends}" PARENT_SCOPE)
endfunction()

find_program(DPKG_QUERY dpkg-query)
if(DPKG_QUERY)
  rate_control_dev_depends(RATE_CONTROL_DEV_DEPENDS)
endif()

# The Debian changelog: CHANGELOG.md's entries ("## 1.2.0 (2027-03-01)", then "- " items with
# indented continuation lines), newest first.
function(rate_control_debian_changelog changelog_md out_file out_newest)
  file(STRINGS ${changelog_md} lines)
  set(text "")
  set(newest "")
  set(trailer "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9-]+)\\)$")
      set(version ${CMAKE_MATCH_1})
      execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_2} OUTPUT_VARIABLE date
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      if(newest)
        string(APPEND text "${trailer}\n")
      else()
        set(newest ${version})
      endif()
      string(APPEND text "rate-control (${version}-${RATE_CONTROL_DEB_REVISION}) unstable; "
                         "urgency=medium\n\n")
      set(trailer "\n -- ${RATE_CONTROL_DEB_MAINTAINER}  ${date}\n")
    elseif(newest AND line MATCHES "^- (.*)")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(newest AND line MATCHES "^  +(.*)")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(APPEND text "${trailer}")
  get_filename_component(plain ${out_file} NAME_WLE)
  get_filename_component(dir ${out_file} DIRECTORY)
  file(WRITE ${dir}/${plain} "${text}")
  execute_process(COMMAND gzip -9nf ${plain} WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
  set(${out_newest} "${newest}" PARENT_SCOPE)
endfunction()

# Each package's copyright, changelog.Debian.gz and lintian overrides (each with its reason).
# They go into packages only, not into a plain `cmake --install`.
set(RATE_CONTROL_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/cmake/package/debian)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set(RATE_CONTROL_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
rate_control_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${RATE_CONTROL_DEB_CHANGELOG}
                              RATE_CONTROL_CHANGELOG_NEWEST)
if(NOT RATE_CONTROL_CHANGELOG_NEWEST STREQUAL PROJECT_VERSION)
  message(WARNING "CHANGELOG.md has no entry for version ${PROJECT_VERSION} at the top; "
                  "cpack refuses to package until it has")
endif()
foreach(component IN LISTS RATE_CONTROL_DEB_COMPONENTS)
  string(TOUPPER ${component} upper)
  set(package ${RATE_CONTROL_DEB_${upper}})
  install(FILES ${RATE_CONTROL_DEBIAN_DIR}/copyright ${RATE_CONTROL_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${RATE_CONTROL_DEBIAN_DIR}/${component}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The examples, as a host builds them against the installed -dev package (find_package).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RATE_CONTROL_DEB_DEVELOPMENT}/examples
        COMPONENT development EXCLUDE_FROM_ALL)
# The reference is written when the doc package is made: installing the component builds it.
if(TARGET docs)
  install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\"
                                        --target docs COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT doc EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/html/
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${RATE_CONTROL_DEB_DOC}/html
          COMPONENT doc EXCLUDE_FROM_ALL)
endif()
# Read by cpack when it runs: no packages of a version CHANGELOG.md does not describe.
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/cpack_project_config.cmake.in
               ${PROJECT_BINARY_DIR}/cpack_project_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_project_config.cmake)

set(CPACK_PACKAGE_NAME rate-control)
set(CPACK_PACKAGE_VENDOR "rate_control developers")
set(CPACK_PACKAGE_CONTACT "${RATE_CONTROL_DEB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${RATE_CONTROL_DEB_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${RATE_CONTROL_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${RATE_CONTROL_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# kelda links the library of this build, which no installed package provides yet.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

# Each description is the synopsis line, then the extended description (CPack indents it).
# A summary that equals CPack's default is not put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(RATE_CONTROL_DEB_ABOUT
"rate_control is the media-core library of a live-streaming client. It adapts
a live encoder's bit rate to the send buffer, carries frames between threads
in pooled buffers and drop-policy queues, reads AMF0, FLV tags and H.264
parameter sets, reports stream quality to a log service, logs to rotating
files, resamples audio, draws text on video and converts pixel layouts.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${RATE_CONTROL_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig runs through the trigger; CPack's own postinst and postrm call it as well.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
"media core of a live-streaming client - shared library
${RATE_CONTROL_DEB_ABOUT}

This package contains the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${RATE_CONTROL_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${RATE_CONTROL_DEV_DEPENDS}")
if(TARGET docs)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS ${RATE_CONTROL_DEB_DOC})
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
"media core of a live-streaming client - development files
${RATE_CONTROL_DEB_ABOUT}

This package contains the headers, the pkg-config file rate_control.pc and
the CMake package: find_package(rate_control) gives rate_control::rate_control.
Examples of hosts (a publisher with libx264 and the adaptive rate control, a
player's audio path, a monitor host, the log in spdlog) are in
/usr/share/doc/${RATE_CONTROL_DEB_DEVELOPMENT}/examples.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${RATE_CONTROL_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION video)
set(CPACK_COMPONENT_TOOL_DEPENDS runtime)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
"command-line tool of the rate_control media library
kelda puts the rate_control library to work on real data: it summarises FLV
files, simulates publishing sessions over changing links with several
bit-rate controllers, dumps AMF0 values and H.264 parameter sets, converts
pixel layouts, resamples audio and draws text on raw video.")

set(CPACK_DEBIAN_DOC_PACKAGE_NAME ${RATE_CONTROL_DEB_DOC})
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_DOC_DESCRIPTION
"media core of a live-streaming client - API reference
${RATE_CONTROL_DEB_ABOUT}

This package contains the HTML reference of the library's public headers, in
/usr/share/doc/${RATE_CONTROL_DEB_DOC}/html.")

include(CPack)
