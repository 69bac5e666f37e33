# SPDX-License-Identifier: BSD-3-Clause
# Every dependency comes from Debian's packages (scripts/install-deps.sh) through pkg-config.
find_package(Threads REQUIRED)

# What the public headers need: a host that includes them needs these too.
set(RATE_CONTROL_PUBLIC_MODULES jsoncpp libavutil)
# What only the library's sources use.
set(RATE_CONTROL_PRIVATE_MODULES libswresample libavfilter libcurl libcrypto)

if(NOT RATE_CONTROL_CORE_ONLY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RC_PUBLIC REQUIRED IMPORTED_TARGET ${RATE_CONTROL_PUBLIC_MODULES})
  pkg_check_modules(RC_PRIVATE REQUIRED IMPORTED_TARGET ${RATE_CONTROL_PRIVATE_MODULES})
endif()
