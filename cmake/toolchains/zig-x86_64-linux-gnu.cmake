# Zig's compiler for x86-64 Linux, with the flags of the macOS builds: the
# processor's tests and hash tools built with it run here, for the
# arithmetic of x86_64-macos.cmake's build (scripts/zvrun/macos.py).
#   cmake -S . -B build-zig-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/zig-x86_64-linux-gnu.cmake \
#         -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR -DZV_BUILD_TESTS=ON -DZV_BUILD_BENCH=ON
set(ZV_ZIG_TARGET x86_64-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
set(ZV_GTEST_SOURCE_DIR /usr/src/googletest)
