# What the toolchains built with Zig share (Zig 0.11.0 from the npm registry,
# installed by scripts/deps.sh's need_zig). The including file sets
# ZV_ZIG_TARGET (Zig's target), CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR
# first. The build gives the zig program, a folder for Zig's caches and the
# folder of LLVM's programs (the build machine's release's LLVM):
#   -DZV_ZIG=.../zig -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR -DZV_LLVM_BIN=DIR
# Zig's compiler is clang with the target's C and C++ libraries; zig-c++
# drops the flags Zig rejects and links macOS bundles with LLVM's ld64.lld.
if(NOT ZV_ZIG OR NOT ZV_ZIG_CACHE OR NOT ZV_LLVM_BIN)
  message(FATAL_ERROR "the Zig toolchains need -DZV_ZIG=PROGRAM -DZV_ZIG_CACHE=DIR -DZV_LLVM_BIN=DIR (scripts/deps.sh need_zig sets them)")
endif()
# The compiler checks that CMake runs in projects of their own read the
# toolchain again: they need the two as well.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZV_ZIG ZV_ZIG_CACHE ZV_LLVM_BIN)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++ ${ZV_ZIG} ${ZV_ZIG_CACHE} ${ZV_LLVM_BIN} ${ZV_ZIG_TARGET})
# Zig's compiler emits debug information unless told otherwise: a Release
# build of the other compilers carries none, and a macOS bundle would keep
# the paths of the build's objects in its debug map.
string(APPEND CMAKE_CXX_FLAGS_INIT " -g0")
# Archives of the target's objects, Mach-O ones included.
find_program(CMAKE_AR NAMES llvm-ar PATHS ${ZV_LLVM_BIN} NO_DEFAULT_PATH REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib PATHS ${ZV_LLVM_BIN} NO_DEFAULT_PATH REQUIRED)
# Pd's header from its own folder (see common.cmake).
set(ZV_PD_INCLUDE_DIR /usr/include/pd CACHE PATH "Folder holding Pd's m_pd.h")
