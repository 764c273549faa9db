# Builds for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-aarch64-static or qemu-aarch64).
#
#   cmake -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(volumes_cross_triplet aarch64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
