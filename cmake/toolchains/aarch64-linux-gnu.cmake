# Builds for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu), and runs what it builds, the tests among it,
# under user-mode QEMU (qemu-user-static) with the cross runtime as its root.
#
#   cmake -B build-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-aarch64-static -L /usr/aarch64-linux-gnu
    CACHE STRING "Command that runs an aarch64 program here")
