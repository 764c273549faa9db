# Builds for little-endian 64-bit POWER Linux with Debian's cross compiler
# (g++-powerpc64le-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-ppc64le-static or qemu-ppc64le).
#
#   cmake -B build-ppc64le --toolchain cmake/toolchains/powerpc64le-linux-gnu.cmake
set(volumes_cross_triplet powerpc64le-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
