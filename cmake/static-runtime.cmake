# Decides whether volumes links statically, from VOLUMES_STATIC (AUTO, ON or
# OFF, in any case), and sets VOLUMES_LINKS_STATIC.  AUTO and ON first try to
# link a small static C++ program.  Where it fails for want of a static
# runtime, AUTO links the shared runtimes and ON stops; a failure for any
# other reason, such as a full disk, stops both with what the compiler said,
# as the shared runtimes would only hide it.  A failed try is forgotten so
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

set(static_missing "")
if(NOT VOLUMES_CAN_LINK_STATIC)
  message(CHECK_START "Performing Test VOLUMES_CAN_LINK_STATIC")
  # What the linker says decides below, so it must say it untranslated.
  if(DEFINED ENV{LC_ALL})
    set(static_locale "$ENV{LC_ALL}")
  else()
    unset(static_locale)
  endif()
  set(ENV{LC_ALL} C)
  try_compile(static_links
      SOURCE_FROM_CONTENT static.cpp
          "#include <iostream>\nint main() { std::cout << 0.5; }\n"
      LINK_OPTIONS -static
      OUTPUT_VARIABLE static_output
      NO_CACHE)
  if(DEFINED static_locale)
    set(ENV{LC_ALL} "${static_locale}")
  else()
    unset(ENV{LC_ALL})
  endif()

  if(static_links)
    message(CHECK_PASS "Success")
    set(VOLUMES_CAN_LINK_STATIC ON CACHE INTERNAL
        "Whether a static C++ program links")
  else()
    message(CHECK_FAIL "Failed")
    # GNU ld, gold and lld name an archive they cannot find; one they find
    # without the runtime in it, as an empty one, leaves the runtime's
    # symbols undefined.
    string(REGEX MATCHALL "(cannot find|unable to find library) -l[^ :'\n]+"
        static_not_found "${static_output}")
    foreach(static_line IN LISTS static_not_found)
      string(REGEX REPLACE "^.* -l" "" static_name "${static_line}")
      list(APPEND static_missing "lib${static_name}.a")
    endforeach()
    if(NOT static_missing
        AND static_output MATCHES "undefined (reference to|symbol:)")
      if(static_output MATCHES "undefined (reference to|symbol:) [^\n]*std::")
        list(APPEND static_missing "libstdc++.a")
      else()
        list(APPEND static_missing "libc.a")
      endif()
    endif()
    list(REMOVE_DUPLICATES static_missing)
    if(NOT static_missing)
      # Indented, CMake prints the lines as they are instead of refilling.
      string(STRIP "${static_output}" static_output)
      string(REPLACE "\n" "\n  " static_output "  ${static_output}")
      message(FATAL_ERROR "A static C++ program does not link here, and \
not for want of a static runtime; configure stops rather than link volumes \
against the shared runtimes in its place.  The compiler and linker said:\n\
${static_output}")
    endif()
  endif()
endif()

if(VOLUMES_CAN_LINK_STATIC)
  set(VOLUMES_LINKS_STATIC ON)
  return()
endif()
list(LENGTH static_missing static_count)
list(JOIN static_missing ", " static_names)
set(static_why "runtime ${static_names} is")
if(static_count GREATER 1)
  set(static_why "runtimes ${static_names} are")
endif()
set(static_why "a static C++ program does not link here: the static \
${static_why} missing. For a static volumes install glibc-static and \
libstdc++-static (Fedora, RHEL) or libc6-dev and libstdc++-<N>-dev \
(Debian), or set VOLUMES_STATIC=OFF to link shared.")
if(volumes_static STREQUAL "AUTO")
  message(NOTICE "volumes will use the shared runtimes: ${static_why}")
else()
  message(FATAL_ERROR "VOLUMES_STATIC is ON, but ${static_why}")
endif()
