# Shared by the toolchain files beside it.  Each names a GNU triplet for
# Linux, then includes this file, which reads the processor as `uname -m`
# prints it on such a machine and QEMU's name for it from the triplet's line
# of packaging/architectures.  Debian's cross compilers (g++-<triplet>)
# build; user-mode QEMU runs what they build, with the cross runtime in
# /usr/<triplet> as its root, so no binfmt_misc is needed.
set(volumes_architectures "${CMAKE_CURRENT_LIST_DIR}/../../packaging/architectures")
cmake_path(NORMAL_PATH volumes_architectures)
if(NOT EXISTS "${volumes_architectures}")
  message(FATAL_ERROR "${volumes_architectures} is missing: the toolchain \
files read the processor and QEMU's cpu of ${volumes_cross_triplet} there; \
use them where they lie in the volumes source tree.")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/../architectures.cmake")
volumes_architecture("${volumes_architectures}" triplet "${volumes_cross_triplet}"
    volumes_cross_arch uname qemu)
if(NOT DEFINED volumes_cross_arch_uname)
  message(FATAL_ERROR "${volumes_cross_triplet} has no line in \
${volumes_architectures}: add one to cross-build for it.")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR "${volumes_cross_arch_uname}")
set(CMAKE_CXX_COMPILER "${volumes_cross_triplet}-g++")
# volumes is C++ alone, but a project built along with it (GoogleTest, for
# the tests) may enable C, which must not fall back on the host's cc.
set(CMAKE_C_COMPILER "${volumes_cross_triplet}-gcc")

# Debian 12's qemu-user-static installs qemu-<cpu>-static; later releases
# install only qemu-<cpu>, from qemu-user.  Without either a build still
# configures, as it needs no emulator; the tests then stop and say so.
# The target's loader reads the host's /etc/ld.so.cache, which may name the
# host's own build of the target's C library (/lib32 from libc6-i386, or a
# multiarch libc6:<arch>); loaded beside the cross loader, a build that is
# not the same hangs a forked child.  LD_LIBRARY_PATH comes before the cache.
if(NOT DEFINED CACHE{CMAKE_CROSSCOMPILING_EMULATOR})
  set(volumes_cross_qemu
      "qemu-${volumes_cross_arch_qemu}-static" "qemu-${volumes_cross_arch_qemu}")
  find_program(volumes_cross_qemu_path NAMES ${volumes_cross_qemu} NO_CACHE)
  if(volumes_cross_qemu_path)
    cmake_path(GET volumes_cross_qemu_path FILENAME volumes_cross_qemu)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${volumes_cross_qemu}" -L "/usr/${volumes_cross_triplet}"
        -E "LD_LIBRARY_PATH=/usr/${volumes_cross_triplet}/lib"
        CACHE STRING
        "Command that runs a ${volumes_cross_arch_uname} program here")
  else()
    list(JOIN volumes_cross_qemu " nor " volumes_cross_qemu)
    set(VOLUMES_NO_EMULATOR "neither ${volumes_cross_qemu} is installed: \
install Debian's qemu-user-static (Debian 12) or qemu-user (later releases), \
or name another emulator in CMAKE_CROSSCOMPILING_EMULATOR")
  endif()
endif()
