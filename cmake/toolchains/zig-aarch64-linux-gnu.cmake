# Zig's compiler for 64-bit ARM Linux, with the flags of the macOS builds
# (Apple silicon's instruction set): the processor's tests and hash tools
# built with it run here under qemu, for the arithmetic of
# aarch64-macos.cmake's build (scripts/zvrun/macos.py).
#   cmake -S . -B build-zig-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/zig-aarch64-linux-gnu.cmake \
#         -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR -DZV_BUILD_TESTS=ON -DZV_BUILD_BENCH=ON
set(ZV_ZIG_TARGET aarch64-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_FLAGS_INIT -mcpu=apple_m1)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(ZV_GTEST_SOURCE_DIR /usr/src/googletest)
# qemu's most capable CPU runs every instruction of Apple's M1. The C library
# is Debian's for arm64 (libc6:arm64, in /lib/aarch64-linux-gnu/, where qemu
# finds it by itself): with the cross compiler's copy (libc6-arm64-cross,
# qemu -L /usr/aarch64-linux-gnu) a program hangs in its first pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -cpu max)
