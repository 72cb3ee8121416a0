# Cross build of one universal macOS file (Intel and Apple silicon, macOS
# 11.0 or later) with Zig: this build is the x86-64 slice, and builds the
# arm64 slice in a build of its own (slice-aarch64-macos/ in the build
# folder) with the same options; llvm-lipo joins the two (host/CMakeLists.txt).
#   cmake -S . -B build-macos -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/universal-macos.cmake \
#         -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR
include(${CMAKE_CURRENT_LIST_DIR}/x86_64-macos.cmake)
set(ZV_MACOS_OTHER_SLICES aarch64-macos)
