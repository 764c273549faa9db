# Builds for 64-bit RISC-V Linux with Debian's cross compiler
# (g++-riscv64-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-riscv64-static or qemu-riscv64).
#
#   cmake -B build-riscv64 --toolchain cmake/toolchains/riscv64-linux-gnu.cmake
set(volumes_cross_triplet riscv64-linux-gnu)
include("${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake")
