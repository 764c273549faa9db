# Builds for IBM Z (s390x) Linux with Debian's cross compiler
# (g++-s390x-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-s390x-static or qemu-s390x).
#
#   cmake -B build-s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake
set(volumes_cross_triplet s390x-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
