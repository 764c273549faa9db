# Builds for 32-bit Arm (ARMv7, hard float) Linux with Debian's cross compiler
# (g++-arm-linux-gnueabihf), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-arm-static or qemu-arm).
#
#   cmake -B build-armv7l --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
set(volumes_cross_triplet arm-linux-gnueabihf)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
