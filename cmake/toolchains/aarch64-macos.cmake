# Cross build for macOS on Apple silicon (arm64), macOS 11.0 or later, with Zig:
#   cmake -S . -B build-aarch64-macos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-macos.cmake \
#         -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR
set(ZV_ZIG_TARGET aarch64-macos.11.0)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
# Apple's M1, the first Apple silicon, as Apple's own compiler assumes.
set(CMAKE_CXX_FLAGS_INIT -mcpu=apple_m1)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
