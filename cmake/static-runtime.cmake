# Decides whether volumes links statically, from VOLUMES_STATIC (AUTO, ON or
# OFF, in any case), and sets VOLUMES_LINKS_STATIC.  AUTO and ON
# first try to link a small static C++ program; a failed try is forgotten so
# that installing the static runtimes and configuring again is enough.
string(TOUPPER "${VOLUMES_STATIC}" volumes_static)
if(NOT volumes_static MATCHES "^(AUTO|ON|OFF)$")
  message(FATAL_ERROR
      "VOLUMES_STATIC is \"${VOLUMES_STATIC}\"; it must be AUTO, ON or OFF.")
endif()
set(VOLUMES_LINKS_STATIC OFF)
if(volumes_static STREQUAL "OFF")
  return()
endif()

include(CheckCXXSourceCompiles)
if(NOT VOLUMES_CAN_LINK_STATIC)
  unset(VOLUMES_CAN_LINK_STATIC CACHE)
endif()
set(CMAKE_REQUIRED_LINK_OPTIONS -static)
check_cxx_source_compiles(
    "#include <iostream>\nint main() { std::cout << 0.5; }"
    VOLUMES_CAN_LINK_STATIC)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

set(static_why "a static C++ program does not link here: the static C or C++ \
runtime (libc.a, libstdc++.a) is missing. For a static volumes install \
glibc-static and libstdc++-static (Fedora, RHEL) or libc6-dev and \
libstdc++-<N>-dev (Debian), or set VOLUMES_STATIC=OFF to link shared.")
if(VOLUMES_CAN_LINK_STATIC)
  set(VOLUMES_LINKS_STATIC ON)
elseif(volumes_static STREQUAL "AUTO")
  message(NOTICE "volumes will use the shared runtimes: ${static_why}")
else()
  message(FATAL_ERROR "VOLUMES_STATIC is ON, but ${static_why}")
endif()
