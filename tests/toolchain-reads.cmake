# What a toolchain file of cmake/toolchains reads from packaging/architectures
# for its triplet, on one line, for tests/check-architectures to hold to the
# table: the processor, the compiler and the emulators it looks for.  The
# search for them is only noted, so the line is the same whatever the
# machine has installed.
#
#   cmake -D toolchain=cmake/toolchains/<triplet>.cmake -P tests/toolchain-reads.cmake
if(NOT DEFINED toolchain)
  message(FATAL_ERROR "name the toolchain file: -D toolchain=FILE")
endif()
function(find_program variable)
  cmake_parse_arguments(PARSE_ARGV 1 search "NO_CACHE" "" "NAMES")
  set(searched ${search_NAMES} PARENT_SCOPE)
  set(${variable} "${variable}-NOTFOUND" PARENT_SCOPE)
endfunction()
include("${toolchain}")
list(JOIN searched " " searched)
message(NOTICE "${CMAKE_SYSTEM_PROCESSOR} ${CMAKE_CXX_COMPILER} ${searched}")
