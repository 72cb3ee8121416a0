# What the macOS toolchains share; the including file sets ZV_ZIG_TARGET
# (ARCH-macos.VERSION, VERSION being the oldest macOS the file runs on) and
# CMAKE_SYSTEM_PROCESSOR first. The plug-in is a bundle, linked by
# LLVM's ld64.lld against Zig's stub of libSystem (see zig-c++).
set(CMAKE_SYSTEM_NAME Darwin)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
