# What both Windows toolchains share; the including file sets ZV_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
set(CMAKE_RC_COMPILER ${ZV_TRIPLET}-windres)
# The C and C++ runtimes go into the DLL (Pd's folder has no libstdc++-6.dll)
# and into the test programs run under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
