# Cross build for macOS on Intel (x86-64), macOS 11.0 or later, with Zig:
#   cmake -S . -B build-x86_64-macos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-macos.cmake \
#         -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR
set(ZV_ZIG_TARGET x86_64-macos.11.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos.cmake)
