# Builds for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-i386-static or qemu-i386).
#
#   cmake -B build-i686 --toolchain cmake/toolchains/i686-linux-gnu.cmake
set(volumes_cross_triplet i686-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
